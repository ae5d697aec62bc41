// The matcher's tricks by name: each gives the plain algorithm's output faster. substitute_core.h
// says what each holds, where it is and what tests it; bench/README.md what each that can be left
// out gains.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

enum class Trick {
  // Both paths.
  MatchedFromWord,  // Matched is never stored
  Blocks,           // blocks of StreamBlockSize, a match carried across their edges
  Windows,          // windows and segments, their possible starts found by a start scan
  WindowsInBlock,   // windows end early enough that all that decides them is in the block
  OneCharacter,     // a one-character word's taken places from the mask alone
  TakenScan,        // the taken places of dense segments found whole windows at once
  RareScan,         // after a segment with no possible start, a cheap look first
  // The copy path.
  OutputShift,    // a byte that goes out as it came lands `shift` places on
  StoreThenCopy,  // no branch on whether a match is whole
  Slack,          // room past both blocks for fixed-size moves
  AsRead,         // output that the matcher leaves as read is not copied
  // The in-place path.
  InPlace,       // occurrences written over the block read
  ListedStarts,  // a segment's possible starts listed, one loop over the list
  MarkedWrite,   // a one-character word's taken places written under byte masks
  ApartScan,     // words of 2 or 3 characters: whole occurrences from the start rule's compares
};

// One row a trick, in the enum's order: its name (SWAPTEXT_TRICKS_OFF, CMakeLists.txt, takes the
// same), and whether a build can leave it out for measurement, with the same output.
struct TrickRow {
  Trick trick;
  std::string_view name;
  bool canLeaveOut;
};
constexpr std::array<TrickRow, 15> Tricks = {{
    {Trick::MatchedFromWord, "MatchedFromWord", false},
    {Trick::Blocks, "Blocks", false},
    {Trick::Windows, "Windows", false},
    {Trick::WindowsInBlock, "WindowsInBlock", false},
    {Trick::OneCharacter, "OneCharacter", false},
    {Trick::TakenScan, "TakenScan", true},
    {Trick::RareScan, "RareScan", true},
    {Trick::OutputShift, "OutputShift", false},
    {Trick::StoreThenCopy, "StoreThenCopy", false},
    {Trick::Slack, "Slack", false},
    {Trick::AsRead, "AsRead", true},
    {Trick::InPlace, "InPlace", true},
    {Trick::ListedStarts, "ListedStarts", true},
    {Trick::MarkedWrite, "MarkedWrite", false},
    {Trick::ApartScan, "ApartScan", true},
}};
constexpr bool TricksInEnumOrder() {
  for (std::size_t i = 0; i < Tricks.size(); ++i) {
    if (static_cast<std::size_t>(Tricks[i].trick) != i) {
      return false;
    }
  }
  return true;
}
static_assert(TricksInEnumOrder(), "one row a trick, in the enum's order");

constexpr const TrickRow& RowOf(Trick trick) {
  return Tricks[static_cast<std::size_t>(trick)];
}

// The build's SWAPTEXT_TRICKS_OFF: the tricks it leaves out, as Trick:: names.
#ifndef SWAPTEXT_TRICKS_OFF
#define SWAPTEXT_TRICKS_OFF
#endif

constexpr bool Uses(Trick trick) {
  for (const Trick off : std::initializer_list<Trick>{SWAPTEXT_TRICKS_OFF}) {
    if (off == trick) {
      return false;
    }
  }
  return true;
}

constexpr bool LeavesOutOnlyWhatCan() {
  for (const Trick off : std::initializer_list<Trick>{SWAPTEXT_TRICKS_OFF}) {
    if (!RowOf(off).canLeaveOut) {
      return false;
    }
  }
  return true;
}
static_assert(LeavesOutOnlyWhatCan(), "SWAPTEXT_TRICKS_OFF names a trick that cannot be left out");
