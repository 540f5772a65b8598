#include "tracer/core/code_shape.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/cpp/tracer/test_bytecode.hpp"

namespace {

using tallyra::CodeShape;
using tallyra::FlowKind;
using tallyra::instruction_at;
using namespace tallyra::testing;

// `units` NOP units; the line table and exception table as given.
Bytes nops(std::size_t units) {
  Bytes code;
  for (std::size_t i = 0; i < units; ++i) {
    code.insert(code.end(), {nop, 0});
  }
  return code;
}

bool decode(const Bytes& code, const Bytes& lines, const Bytes& exceptions, CodeShape& shape,
            int32_t first_line = 10) {
  // Exact-size copies, so that a read past any of them is a sanitizer error.
  const Bytes code_copy(code), lines_copy(lines), exceptions_copy(exceptions);
  return tallyra::decode_code_shape(test_opcodes(), span(code_copy), span(lines_copy),
                                    span(exceptions_copy), first_line, shape);
}

std::vector<int32_t> lines_of(const CodeShape& shape) {
  std::vector<int32_t> lines;
  for (const auto& instruction : shape.instructions) {
    lines.push_back(instruction.line);
  }
  return lines;
}

struct LineCase {
  const char* name;
  Bytes table;
  std::vector<int32_t> lines;  // per unit of the code (one NOP each), from first line 10
};

class LineTable : public ::testing::TestWithParam<LineCase> {};

// An entry's head: 0x80, its form (bits 3-6) and its length in units less one (bits 0-2).
constexpr uint8_t head(int form, int units) {
  return static_cast<uint8_t>(0x80 | form << 3 | (units - 1));
}

TEST_P(LineTable, GivesEachUnitItsLine) {
  const LineCase& c = GetParam();
  CodeShape shape;
  ASSERT_TRUE(decode(nops(c.lines.size()), c.table, {}, shape));
  EXPECT_EQ(lines_of(shape), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineTable,
    ::testing::Values(
        // Short form (0-9): the line stays, one column byte.
        LineCase{"short", {head(0, 2), 0x05, head(9, 1), 0x11}, {10, 10, 10}},
        // One-line form (10-12): the line moves by form - 10, two column bytes.
        LineCase{"one_line", {head(12, 1), 1, 2, head(11, 2), 3, 4}, {12, 13, 13}},
        // No-column form (13): a signed varint; -3 is 7.
        LineCase{"no_column", {head(13, 1), 0x07, head(13, 1), 0x04}, {7, 9}},
        // Long form (14): +70 in two groups (140 = 12 | 0x40, 2), then end line and columns.
        LineCase{
            "long", {head(14, 1), 0x4C, 0x02, 0x00, 0x41, 0x01, 0x02, head(0, 1), 0}, {80, 80}},
        // No-line form (15): no line, and the running line carries on past it.
        LineCase{
            "no_line", {head(13, 1), 0x04, head(15, 3), head(10, 1), 0, 0}, {12, -1, -1, -1, 12}},
        // Units past the table's end have no line.
        LineCase{"short_table", {head(13, 1), 0x02}, {11, -1, -1}}),
    CaseName());

TEST(CodeShape, ExceptionTableVarintsAndDepth) {
  // 70 units, so that starts and targets past 63 take two groups; the depth-and-lasti field
  // takes two as well, and the entry after it must still be read from its own start.
  Bytes table;
  put_table_varint(table, 65, true);  // start
  put_table_varint(table, 3);         // length
  put_table_varint(table, 2);         // handler
  put_table_varint(table, 100);       // depth and lasti
  put_table_varint(table, 0, true);
  put_table_varint(table, 1);
  put_table_varint(table, 69);
  put_table_varint(table, 1);
  ASSERT_EQ(table.size(), 11u);
  CodeShape shape;
  ASSERT_TRUE(decode(nops(70), {}, table, shape));
  for (int32_t i = 0; i < 70; ++i) {
    const int32_t expected = i == 0 ? 69 : (i >= 65 && i <= 67 ? 2 : -1);
    EXPECT_EQ(shape.handler[static_cast<std::size_t>(i)], expected) << "unit " << i;
    EXPECT_EQ(shape.is_target[static_cast<std::size_t>(i)] != 0, i == 2 || i == 69) << "unit " << i;
  }
}

TEST(CodeShape, CachesExtendedArgumentsAndBackwardJumps) {
  Bytes code = {
      resume,        0,                      // unit 0
      nop,           0,                      // 1
      call,          0, cache, 0, cache, 0,  // 2-4
      extended_arg,  1,                      // 5
      jump_forward,  2,                      // 6: to 7 + (1 << 8 | 2) = 265
      jump_backward, 8, cache, 0,            // 7-8: to 9 - 8 = 1; the extension ended at unit 6
      for_iter,      1, cache, 0,            // 9-10: to 11 + 1 = 12
  };
  while (code.size() < 2 * 270) {
    code.insert(code.end(), {nop, 0});
  }
  CodeShape shape;
  ASSERT_TRUE(decode(code, {}, {}, shape));
  const auto& in = shape.instructions;
  const std::vector<int32_t> offsets = {0, 2, 4, 10, 12, 14, 18, 22};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(in[i].offset, offsets[i]) << "instruction " << i;
  }
  EXPECT_EQ(in[2].kind, FlowKind::inlines_call);
  EXPECT_EQ(in[2].target, -1);
  EXPECT_EQ(in[3].kind, FlowKind::plain);  // EXTENDED_ARG is an instruction of its own
  EXPECT_EQ(in[4].kind, FlowKind::jump);
  EXPECT_EQ(in[static_cast<std::size_t>(in[4].target)].offset, 2 * 265);
  EXPECT_EQ(in[5].target, 1);
  EXPECT_EQ(in[6].kind, FlowKind::branch);
  EXPECT_TRUE(in[6].loop_head);
  EXPECT_FALSE(in[7].loop_head);
  EXPECT_EQ(in[static_cast<std::size_t>(in[6].target)].offset, 2 * 12);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool target = in[i].offset == 2 || in[i].offset == 2 * 12 || in[i].offset == 2 * 265;
    EXPECT_EQ(shape.is_target[i] != 0, target) << "offset " << in[i].offset;
  }
  // An event may name a cache unit: it belongs to the instruction before it.
  EXPECT_EQ(instruction_at(shape, 6), 2);
  EXPECT_EQ(instruction_at(shape, 8), 2);
  EXPECT_EQ(instruction_at(shape, 16), 5);
  EXPECT_EQ(instruction_at(shape, -2), -1);
}

struct MalformedCase {
  const char* name;
  Bytes code, lines, exceptions;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRefused) {
  const MalformedCase& c = GetParam();
  CodeShape shape;
  EXPECT_FALSE(decode(c.code, c.lines, c.exceptions, shape));
}

// A line delta of 2^31 - 1 (0xFFFFFFFE as a signed varint: six groups).
const Bytes kHugeLineDelta = {head(13, 1), 0x7E, 0x7F, 0x7F, 0x7F, 0x7F, 0x03};

Bytes twice(const Bytes& bytes) {
  Bytes out(bytes);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Malformed,
    ::testing::Values(
        MalformedCase{"odd_code_size", {nop, 0, nop}, {}, {}},
        MalformedCase{"line_varint_truncated", nops(1), {head(13, 1), 0x41}, {}},
        MalformedCase{"line_columns_truncated", nops(1), {head(11, 1), 0}, {}},
        MalformedCase{"long_form_truncated", nops(1), {head(14, 1), 0x02, 0x00, 0x01}, {}},
        MalformedCase{"line_beyond_32_bits", nops(2), twice(kHugeLineDelta), {}},
        MalformedCase{"exception_varint_truncated", nops(4), {}, {0x80, 0x01, 0x42}},
        MalformedCase{"exception_entry_truncated", nops(4), {}, {0x80, 0x01, 0x02}},
        MalformedCase{"handler_beyond_code", nops(4), {}, {0x80, 0x01, 0x04, 0x00}},
        MalformedCase{"handler_on_cache", {nop, 0, cache, 0}, {}, {0x80, 0x01, 0x01, 0x00}},
        MalformedCase{"jump_beyond_code", {jump_forward, 1, nop, 0}, {}, {}},
        MalformedCase{"jump_before_start", {nop, 0, jump_backward, 3}, {}, {}},
        MalformedCase{"jump_onto_cache", {jump_forward, 1, nop, 0, cache, 0}, {}, {}}),
    CaseName());

}  // namespace
