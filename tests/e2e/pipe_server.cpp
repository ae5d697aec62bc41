// Serves a file to a program through a named pipe, as a Windows program that writes its output
// to a pipe does, and ends the pipe as it is told: `close` closes it, `disconnect` flushes it and
// disconnects the reader first. For the end-to-end suite, under Wine too:
//     pipe_server.exe close|disconnect FILE PROGRAM ARGUMENT...
// runs PROGRAM with the pipe's name in place of its first ARGUMENT "-", and exits with its status.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "pipe_server: %s failed (error %lu)\n", what, GetLastError());
  return 125;
}

// The command line of PROGRAM ARGUMENT..., each quoted (none holds a quote), "-" as the pipe.
std::wstring CommandLine(int argc, wchar_t* argv[], const std::wstring& pipe) {
  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    line += (i > 3 ? L" \"" : L"\"") + (std::wcscmp(argv[i], L"-") == 0 ? pipe : argv[i]) + L"\"";
  }
  return line;
}

bool Serve(HANDLE pipe, const wchar_t* path) {
  std::FILE* file = _wfopen(path, L"rb");
  if (file == nullptr) {
    return false;
  }
  char buffer[65536];
  bool written = true;
  for (std::size_t size; written && (size = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    DWORD done = 0;
    written = WriteFile(pipe, buffer, static_cast<DWORD>(size), &done, nullptr) != 0 && done == size;
  }
  std::fclose(file);
  return written;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pipe_server close|disconnect FILE PROGRAM ARGUMENT...\n");
    return 125;
  }
  const bool disconnect = std::wcscmp(argv[1], L"disconnect") == 0;
  const std::wstring name = L"\\\\.\\pipe\\swaptext-e2e-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    return Fail("CreateNamedPipe");
  }
  std::wstring line = CommandLine(argc, argv, name);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    return Fail("CreateProcess");
  }
  if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
    return Fail("ConnectNamedPipe");
  }
  if (!Serve(pipe, argv[2])) {
    return Fail("serving the file");
  }
  if (disconnect && (FlushFileBuffers(pipe) == 0 || DisconnectNamedPipe(pipe) == 0)) {
    return Fail("disconnecting");
  }
  CloseHandle(pipe);
  DWORD status = 125;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
