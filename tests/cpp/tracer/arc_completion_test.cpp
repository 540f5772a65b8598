// Completion against what the interpreter's trace function shows for small functions, each
// laid out as the interpreter compiles it (one test instruction per real one, same lines,
// jumps and handlers) with the sparse events a run of it reports.
#include "tracer/core/arc_completion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/cpp/tracer/test_bytecode.hpp"
#include "tracer/core/code_shape.hpp"

namespace {

using tallyra::ArcList;
using tallyra::CodeEvents;
using tallyra::RaiseSite;
using namespace tallyra::testing;

ArcList complete(const Program& program, const CodeEvents& events, bool thrown_fires = false) {
  const Assembled bytes = program.assemble();
  tallyra::CodeShape shape;
  EXPECT_TRUE(tallyra::decode_code_shape(test_opcodes(), span(bytes.code), span(bytes.lines),
                                         span(bytes.exceptions), program.first_line(), shape));
  tallyra::CompletionScratch scratch;
  ArcList arcs;
  tallyra::complete_arcs(shape, events, program.first_line(), thrown_fires, scratch, arcs);
  std::sort(arcs.begin(), arcs.end());
  return arcs;
}

ArcList sorted(ArcList arcs) {
  std::sort(arcs.begin(), arcs.end());
  return arcs;
}

// def f():          1
//     a = 1         2
//     return a      3
TEST(ArcCompletion, StraightLine) {
  Program p(1);
  p.add(resume, 1);
  const int32_t first = p.add(nop, 2);
  p.add(nop, 2);
  const int32_t second = p.add(nop, 3);
  const int32_t ret = p.add(return_value, 3);
  CodeEvents events;
  events.started = true;
  events.line_starts = {p.offset(first), p.offset(second)};
  events.returns = {p.offset(ret)};
  EXPECT_EQ(complete(p, events), sorted({{-1, 2}, {2, 3}, {3, -1}}));
}

// def f(x):         1
//     if x:         2
//         y = 1     3
//     return 0      4
struct BranchCase {
  const char* name;
  bool fell_through, jumped;
  ArcList arcs;
};

class Branch : public ::testing::TestWithParam<BranchCase> {};

TEST_P(Branch, GetsTheWaysThatWereSeen) {
  const BranchCase& c = GetParam();
  Program p(1);
  p.add(resume, 1);
  p.add(nop, 2);
  const int32_t test = p.jump(branch, 2, 5, 1);
  p.add(nop, 3);
  p.add(nop, 3);
  p.add(nop, 4);
  const int32_t ret = p.add(return_value, 4);
  CodeEvents events;
  events.started = true;
  if (c.fell_through) {
    events.transfers.emplace_back(p.offset(test), p.offset(test + 1));
  }
  if (c.jumped) {
    events.transfers.emplace_back(p.offset(test), p.offset(5));
  }
  events.returns = {p.offset(ret)};
  EXPECT_EQ(complete(p, events), sorted(c.arcs));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Branch,
    ::testing::Values(BranchCase{"into_body", true, false, {{-1, 2}, {2, 3}, {3, 4}, {4, -1}}},
                      BranchCase{"past_body", false, true, {{-1, 2}, {2, 4}, {4, -1}}},
                      BranchCase{"both", true, true, {{-1, 2}, {2, 3}, {2, 4}, {3, 4}, {4, -1}}}),
    CaseName());

// def f(xs):        1
//     for x in xs:  2
//         pass      3   (or on line 2 itself: `for x in xs: pass`)
//     return        4
struct LoopCase {
  const char* name;
  int32_t body_line;
  bool entered;
  ArcList arcs;
};

class Loop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loop, ComesBackToItsHead) {
  const LoopCase& c = GetParam();
  Program p(1);
  p.add(resume, 1);
  p.add(nop, 2);  // the iterable
  p.add(nop, 2);  // GET_ITER
  const int32_t head = p.jump(for_iter, 2, 7, 1);
  p.add(nop, 2);  // the loop variable
  p.add(nop, c.body_line);
  const int32_t back = p.jump(jump_backward, c.body_line, head, 1);
  p.add(nop, 2);  // END_FOR
  const int32_t ret = p.add(return_value, 4);
  CodeEvents events;
  events.started = true;
  events.transfers = {{p.offset(head), p.offset(7)}};
  if (c.entered) {
    events.transfers.emplace_back(p.offset(head), p.offset(head + 1));
    events.transfers.emplace_back(p.offset(back), p.offset(head));
  }
  events.returns = {p.offset(ret)};
  EXPECT_EQ(complete(p, events), sorted(c.arcs));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Loop,
    ::testing::Values(LoopCase{"never_entered", 3, false, {{-1, 2}, {2, 4}, {4, -1}}},
                      LoopCase{"entered", 3, true, {{-1, 2}, {2, 3}, {2, 4}, {3, 2}, {4, -1}}},
                      // A jump back within one line is a new visit of that line.
                      LoopCase{"one_line", 2, true, {{-1, 2}, {2, 2}, {2, 4}, {4, -1}}}),
    CaseName());

// def f():          1
//     try:          2
//         g()       3
//     except E:     4
//         pass      5
//     return        6
struct HandlerCase {
  const char* name;
  bool raised, returned_normally;
  int32_t raise_before_call;  // 3.13 reports an exception out of an inlined callee a unit early
  ArcList arcs;
};

class Handler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(Handler, TakesTheExceptionsThatWereRaised) {
  const HandlerCase& c = GetParam();
  Program p(1);
  p.add(resume, 1);
  const int32_t try_line = p.add(nop, 2);
  const int32_t load = p.add(nop, 3);
  const int32_t the_call = p.add(call, 3, 2);
  p.add(nop, 3);  // POP_TOP
  const int32_t after = p.add(nop, 6);
  const int32_t ret = p.add(return_value, 6);
  const int32_t handler = p.add(nop, 4);  // PUSH_EXC_INFO
  const int32_t body = p.add(nop, 5);
  p.add(nop, 5);  // POP_EXCEPT
  const int32_t handler_after = p.add(nop, 6);
  const int32_t handler_ret = p.add(return_value, 6);
  p.cover(load, the_call + 1, handler);
  CodeEvents events;
  events.started = true;
  events.calls = {p.offset(the_call)};
  events.line_starts = {p.offset(try_line), p.offset(load)};
  if (c.raised) {
    events.raises.push_back(
        RaiseSite{p.offset(the_call) - c.raise_before_call, p.offset(the_call)});
    events.line_starts.insert(events.line_starts.end(),
                              {p.offset(handler), p.offset(body), p.offset(handler_after)});
    events.returns.push_back(p.offset(handler_ret));
  }
  if (c.returned_normally) {
    events.line_starts.push_back(p.offset(after));
    events.returns.push_back(p.offset(ret));
  }
  EXPECT_EQ(complete(p, events), sorted(c.arcs));
}

const ArcList kThroughTry = {{-1, 2}, {2, 3}, {3, 6}, {6, -1}};
const ArcList kThroughHandler = {{-1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, -1}};
const ArcList kBoth = {{-1, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 5}, {5, 6}, {6, -1}};

INSTANTIATE_TEST_SUITE_P(
    Runs, Handler,
    ::testing::Values(HandlerCase{"no_exception", false, true, 0, kThroughTry},
                      HandlerCase{"exception", true, false, 0, kThroughHandler},
                      HandlerCase{"exception_reported_early", true, false, 2, kThroughHandler},
                      HandlerCase{"both", true, true, 0, kBoth}),
    CaseName());

// def gen():        1
//     yield 1       2
//     return        3
Program generator() {
  Program p(1);
  p.add(nop, 1);  // RETURN_GENERATOR
  p.add(nop, 1);  // POP_TOP
  p.add(resume, 1);
  p.add(nop, 2);
  p.add(yield_value, 2);
  p.add(resume, 2);
  p.add(nop, 2);  // POP_TOP
  p.add(nop, 3);
  p.add(return_value, 3);
  return p;
}

TEST(ArcCompletion, YieldRecordsNoExitAndResumeGoesOn) {
  const Program p = generator();
  CodeEvents events;
  events.started = true;
  events.yields = {p.offset(4)};
  EXPECT_EQ(complete(p, events), sorted({{-1, 2}}));
  events.resumes = {p.offset(5)};
  events.returns = {p.offset(8)};
  EXPECT_EQ(complete(p, events), sorted({{-1, 2}, {2, 3}, {3, -1}}));
}

// An exception that leaves the frame: the unwind's exit arc, from the line it left.
TEST(ArcCompletion, UnwindLeavesFromTheRaisingLine) {
  Program p(1);
  p.add(resume, 1);
  p.add(nop, 2);
  const int32_t raising = p.add(raise_varargs, 2);
  CodeEvents events;
  events.started = true;
  events.raises = {{p.offset(raising), p.offset(raising)}};
  events.unwinds = {{p.offset(raising), p.offset(raising)}};
  EXPECT_EQ(complete(p, events), sorted({{-1, 2}, {2, -1}}));
}

// throw() into a generator that never ran: it leaves at once, before its first line.
TEST(ArcCompletion, ThrowIntoFreshGeneratorLeavesAtOnce) {
  const Program p = generator();
  CodeEvents events;
  events.throws = {p.offset(1)};
  events.unwinds = {{p.offset(1), p.offset(1)}};
  EXPECT_EQ(complete(p, events), sorted({{-1, -1}}));
}

}  // namespace
