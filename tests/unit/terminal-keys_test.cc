// A terminal's bytes to the codes read_key() gives: where each key ends, what it is, and
// what is left for the next reader.
#include "runtime/terminal-keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keystrokes.h"

namespace {

using namespace keystrokes;

// What the terminal has delivered, taken from the front a byte at a time, and the pieces
// that come later, one each time the decoder waits.
struct Delivered {
  std::string bytes;
  std::vector<std::string> later = {};  // pieces that come while the decoder waits
  int room = -1;                        // keys the codes have room for; -1 no end
  std::size_t taken = 0;
  int failing_after = -1;  // bytes taken before take_byte fails; -1 never
  int piece_ms = 0;        // how far into a wait each later piece comes
  int waits = 0;
  std::vector<int> asked_ms = {};       // what each wait was given
  runtime::TerminalReader reader = {};  // the key in hand, from one take to the next
  std::vector<PcCodes> keys = {};       // of one take, in order
  std::vector<std::size_t> sizes = {};  // their bytes

  // The first key of one take, or none; the keys taken with it stay in `keys`.
  PcCodes take_key(std::size_t waiting) {
    keys.clear();
    sizes.clear();
    const runtime::TerminalBytes source = {read_byte, wait_for_more, this};
    reader.take(waiting, source, add, this);
    return keys.empty() ? PcCodes{} : keys.front();
  }
  PcCodes take_key() { return take_key(bytes.size() - taken); }
  std::vector<PcCodes> taken_with_it() const {
    return keys.empty() ? keys : std::vector<PcCodes>(keys.begin() + 1, keys.end());
  }
  std::string left() const { return bytes.substr(taken); }

  static int read_byte(void *context) {
    auto *self = static_cast<Delivered *>(context);
    if (self->failing_after >= 0 &&
        self->taken >= static_cast<std::size_t>(self->failing_after))
      return -1;
    return static_cast<unsigned char>(self->bytes[self->taken++]);
  }
  // Each piece comes `piece_ms` into the wait; none comes in all of it.
  static std::size_t wait_for_more(int milliseconds, int *waited_ms, void *context) {
    auto *self = static_cast<Delivered *>(context);
    self->asked_ms.push_back(milliseconds);
    ++self->waits;
    if (self->later.empty() || self->piece_ms > milliseconds) {
      *waited_ms = milliseconds;
      return 0;
    }
    *waited_ms = self->piece_ms;
    self->bytes += self->later.front();
    self->later.erase(self->later.begin());
    return self->bytes.size() - self->taken;
  }
  static bool add(const PcCodes &codes, std::size_t size, void *context) {
    auto *self = static_cast<Delivered *>(context);
    self->keys.push_back(codes);
    self->sizes.push_back(size);
    return self->room < 0 || static_cast<int>(self->keys.size()) < self->room;
  }
};

struct TerminalCase {
  const char *name;
  std::string waiting;  // all the bytes the terminal has delivered
  PcCodes codes;        // of the first key
  std::string left;     // what the first key leaves for the next read
  // Keys begun by a byte that showed the first had ended: taken with it, read after it.
  std::vector<PcCodes> then = {};
};

void PrintTo(const TerminalCase &c, std::ostream *out) {
  *out << hex(c.waiting);
}

class TerminalKeys : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalKeys, TakeOneWholeKeyAndGiveItsCodes) {
  const TerminalCase &c = GetParam();
  Delivered delivered{c.waiting};
  EXPECT_EQ(delivered.take_key(), c.codes) << hex(c.waiting);
  EXPECT_EQ(delivered.taken_with_it(), c.then) << hex(c.waiting);
  EXPECT_EQ(hex(delivered.left()), hex(c.left));
  std::size_t bytes = 0;
  for (const std::size_t size : delivered.sizes) bytes += size;
  EXPECT_EQ(bytes, delivered.taken) << "every byte taken belongs to one key";
}

const TerminalCase kCharacters[] = {
    {"letter", "q", one('q'), ""},
    {"capital", "Q", one('Q'), ""},
    {"one_key_of_several", "abc", one('a'), "bc"},
    {"control_character", "\x11", one(0x11), ""},
    {"escape_alone", "\x1b", one(0x1b), ""},
    {"utf8_latin1_range", "\xc3\xa9", one(0xe9), ""},
    {"utf8_y_diaeresis", "\xc3\xbf", one(0xff), ""},
    {"utf8_then_more", "\xc3\xa9x", one(0xe9), "x"},
    {"utf8_beyond_255", "\xe2\x82\xac", one('?'), ""},
    {"utf8_four_bytes",
     "\xf0\x9f\x98\x80"
     "a",
     one('?'), "a"},
    // Not UTF-8 from its second byte on (an overlong form, a surrogate, past U+10FFFF): the
    // lead is a character alone, and the bytes after it are read again as keys.
    {"utf8_overlong_Q", "\xe0\x81\x91", one(0xe0), "\x91", {one(0x81)}},
    {"utf8_surrogate", "\xed\xa0\x80", one(0xed), "\x80", {one(0xa0)}},
    // 0x90, read again, is the 8-bit DCS, which takes the rest as its string.
    {"utf8_past_the_last_code_point", "\xf4\x90\x80\x80", one(0xf4), "", {two(0x00, 0x00)}},
    {"utf8_cut_short", "\xe2\x82", one('?'), ""},
    {"byte_that_starts_nothing", "\xc1\x91", one(0xc1), "\x91"},
    {"latin1_byte_alone", "\xe9", one(0xe9), ""},
    {"lone_continuation_byte", "\xa9x", one(0xa9), "x"},
    // 0xF5 and above begin no UTF-8 character: the byte alone, and what follows stays.
    {"byte_above_the_last_lead_byte", "\xf5\x80\x80", one(0xf5), "\x80\x80"},
    // A lead byte followed by a byte that cannot go on it: a Latin-1 character (a
    // terminal that does not send UTF-8), and the key after it, whole.
    {"latin1_e_acute_then_q", "\xe9q", one(0xe9), "", {one('q')}},
    {"latin1_then_arrow", "\xe9\x1b[A", one(0xe9), "", {two(0xe0, 0x48)}},
    {"utf8_cut_by_a_new_character",
     "\xe2\x82\xc3\xa9x",
     one(0xe2),
     "x",
     {one(0x82), one(0xe9)}},
    // Latin-1 on a terminal that sends 8-bit controls: 0xE9 is a character, and the 0x8F
    // after it begins F2 ("SS3 Q"), never a character with it that the Q then ends.
    {"latin1_then_f2_8bit", "\xe9\x8fQ", one(0xe9), "", {two(0x00, 0x3c)}},
    {"latin1_then_csi_8bit_page_down",
     "\xe9\x9b"
     "6~",
     one(0xe9),
     "",
     {two(0xe0, 0x51)}},
    {"four_byte_lead_then_osc_8bit",
     "\xf0\x9d"
     "0;Q\x07x",
     one(0xf0),
     "x",
     {two(0x00, 0x00)}},
};
INSTANTIATE_TEST_SUITE_P(Characters, TerminalKeys, testing::ValuesIn(kCharacters),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kNamedKeys[] = {
    {"up", "\x1b[A", two(0xe0, 0x48), ""},
    {"up_application_mode", "\x1bOA", two(0xe0, 0x48), ""},
    {"down", "\x1b[B", two(0xe0, 0x50), ""},
    {"right", "\x1b[C", two(0xe0, 0x4d), ""},
    {"left", "\x1bOD", two(0xe0, 0x4b), ""},
    {"home", "\x1b[H", two(0xe0, 0x47), ""},
    {"home_application_mode", "\x1bOH", two(0xe0, 0x47), ""},
    {"home_vt220", "\x1b[1~", two(0xe0, 0x47), ""},
    {"home_rxvt", "\x1b[7~", two(0xe0, 0x47), ""},
    {"end", "\x1b[F", two(0xe0, 0x4f), ""},
    {"end_vt220", "\x1b[4~", two(0xe0, 0x4f), ""},
    {"insert", "\x1b[2~", two(0xe0, 0x52), ""},
    {"delete", "\x1b[3~", two(0xe0, 0x53), ""},
    {"page_up", "\x1b[5~", two(0xe0, 0x49), ""},
    {"page_down", "\x1b[6~", two(0xe0, 0x51), ""},
    {"f1", "\x1bOP", two(0x00, 0x3b), ""},
    {"f2", "\x1bOQ", two(0x00, 0x3c), ""},
    {"f3", "\x1bOR", two(0x00, 0x3d), ""},
    {"f4", "\x1bOS", two(0x00, 0x3e), ""},
    {"f1_vt220", "\x1b[11~", two(0x00, 0x3b), ""},
    {"f4_vt220", "\x1b[14~", two(0x00, 0x3e), ""},
    {"f5", "\x1b[15~", two(0x00, 0x3f), ""},
    {"f6", "\x1b[17~", two(0x00, 0x40), ""},
    {"f10", "\x1b[21~", two(0x00, 0x44), ""},
    {"f11", "\x1b[23~", two(0x00, 0x85), ""},
    {"f12", "\x1b[24~", two(0x00, 0x86), ""},
    {"end_rxvt", "\x1b[8~", two(0xe0, 0x4f), ""},
    {"f1_linux_console", "\x1b[[A", two(0x00, 0x3b), ""},
    {"f5_linux_console", "\x1b[[E", two(0x00, 0x3f), ""},
    {"arrow_then_arrow", "\x1b[A\x1b[B", two(0xe0, 0x48), "\x1b[B"},
    {"arrow_then_letter", "\x1b[Ax", two(0xe0, 0x48), "x"},
    {"f1_linux_console_then_q", "\x1b[[Aq", two(0x00, 0x3b), "q"},
    // st outside keypad mode; with its 1, F1 as xterm sends it.
    {"delete_st", "\x1b[P", two(0xe0, 0x53), ""},
    {"f1_with_its_one_is_not_delete", "\x1b[1P", two(0x00, 0x3b), ""},
    {"insert_st", "\x1b[4h", two(0xe0, 0x52), ""},
    {"other_mode_set_is_unknown", "\x1b[5h", two(0x00, 0x00), ""},
    // Terminals that send 8-bit controls: 0x9B is ESC "[", 0x8F is ESC "O".
    {"page_down_8bit",
     "\x9b"
     "6~",
     two(0xe0, 0x51), ""},
    {"up_8bit",
     "\x9b"
     "A",
     two(0xe0, 0x48), ""},
    {"f2_8bit", "\x8fQ", two(0x00, 0x3c), ""},
    {"ctrl_f2_8bit",
     "\x8f"
     "1;5Q",
     two(0x00, 0x5f), ""},
    {"alt_page_down_8bit",
     "\x1b\x9b"
     "6~",
     two(0xe0, 0xa1), ""},
};
INSTANTIATE_TEST_SUITE_P(CursorAndFunctionKeys, TerminalKeys, testing::ValuesIn(kNamedKeys),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kModified[] = {
    {"ctrl_up", "\x1b[1;5A", two(0xe0, 0x8d), ""},
    {"shift_up_is_up", "\x1b[1;2A", two(0xe0, 0x48), ""},
    {"alt_left", "\x1b[1;3D", two(0xe0, 0x9b), ""},
    {"ctrl_shift_right_is_ctrl", "\x1b[1;6C", two(0xe0, 0x74), ""},
    {"ctrl_page_down", "\x1b[6;5~", two(0xe0, 0x76), ""},
    {"meta_delete_is_alt", "\x1b[3;9~", two(0xe0, 0xa3), ""},
    {"shift_f1", "\x1b[1;2P", two(0x00, 0x54), ""},
    {"ctrl_f5", "\x1b[15;5~", two(0x00, 0x62), ""},
    {"alt_f10", "\x1b[21;3~", two(0x00, 0x71), ""},
    {"shift_f12", "\x1b[24;2~", two(0x00, 0x88), ""},
    {"alt_f12", "\x1b[24;3~", two(0x00, 0x8c), ""},
    {"ctrl_up_with_modifier_after_O", "\x1bO5A", two(0xe0, 0x8d), ""},
    {"ctrl_up_rxvt", "\x1bOa", two(0xe0, 0x8d), ""},
    {"ctrl_down_rxvt", "\x1bOb", two(0xe0, 0x91), ""},
    {"ctrl_right_rxvt", "\x1bOc", two(0xe0, 0x74), ""},
    {"ctrl_left_rxvt", "\x1bOd", two(0xe0, 0x73), ""},
    {"shift_up_rxvt_is_up", "\x1b[a", two(0xe0, 0x48), ""},
    {"shift_left_rxvt_is_left", "\x1b[d", two(0xe0, 0x4b), ""},
    {"shift_f3_rxvt", "\x1b[25~", two(0x00, 0x56), ""},
    {"shift_f4_rxvt", "\x1b[26~", two(0x00, 0x57), ""},
    {"shift_f5_rxvt", "\x1b[28~", two(0x00, 0x58), ""},
    {"shift_f6_rxvt", "\x1b[29~", two(0x00, 0x59), ""},
    {"shift_f7_rxvt", "\x1b[31~", two(0x00, 0x5a), ""},
    {"shift_f8_rxvt", "\x1b[32~", two(0x00, 0x5b), ""},
    {"shift_f9_rxvt", "\x1b[33~", two(0x00, 0x5c), ""},
    {"shift_f10_rxvt", "\x1b[34~", two(0x00, 0x5d), ""},
    {"ctrl_shift_f3_rxvt_is_ctrl", "\x1b[25^", two(0x00, 0x60), ""},
    {"ctrl_shift_page_down_rxvt_is_ctrl", "\x1b[6@", two(0xe0, 0x76), ""},
    {"alt_outranks_ctrl", "\x1b[21;7~", two(0x00, 0x71), ""},
    {"ctrl_f1_xterm_is_not_delete", "\x1b[1;5P", two(0x00, 0x5e), ""},
    // SS3 with parameters, as GNOME's and Xfce's entries send modified F1 to F4.
    {"ctrl_f2_ss3", "\x1bO1;5Q", two(0x00, 0x5f), ""},
    {"shift_f1_ss3", "\x1bO1;2P", two(0x00, 0x54), ""},
    {"alt_f4_ss3", "\x1bO1;3S", two(0x00, 0x6b), ""},
    {"ctrl_page_up_rxvt", "\x1b[5^", two(0xe0, 0x84), ""},
    {"shift_insert_rxvt", "\x1b[2$", two(0xe0, 0x52), ""},
    {"alt_q", "\x1bq", two(0x00, 0x10), ""},
    {"alt_shift_q", "\x1bQ", two(0x00, 0x10), ""},
    {"alt_p", "\x1bp", two(0x00, 0x19), ""},
    {"alt_r", "\x1br", two(0x00, 0x13), ""},
    {"alt_s", "\x1bs", two(0x00, 0x1f), ""},
    {"alt_t", "\x1bt", two(0x00, 0x14), ""},
    {"alt_u", "\x1bu", two(0x00, 0x16), ""},
    {"alt_v", "\x1bv", two(0x00, 0x2f), ""},
    {"alt_w", "\x1bw", two(0x00, 0x11), ""},
    {"alt_x", "\x1bx", two(0x00, 0x2d), ""},
    {"alt_y", "\x1by", two(0x00, 0x15), ""},
    {"alt_z", "\x1bz", two(0x00, 0x2c), ""},
    {"alt_shift_z", "\x1bZ", two(0x00, 0x2c), ""},
    {"alt_1",
     "\x1b"
     "1",
     two(0x00, 0x78), ""},
    {"alt_0",
     "\x1b"
     "0",
     two(0x00, 0x81), ""},
    {"alt_dot", "\x1b.", two(0x00, 0x00), ""},
    {"alt_utf8", "\x1b\xc3\xa9", two(0x00, 0x00), ""},
    {"alt_up_as_two_escapes", "\x1b\x1b[A", two(0xe0, 0x98), ""},
    {"alt_escape", "\x1b\x1b", two(0x00, 0x00), ""},
    // ESC before a key that has Alt already: no PC code.
    {"escape_before_alt_up", "\x1b\x1b[1;3A", two(0x00, 0x00), ""},
    {"alt_escape_then_letter", "\x1b\x1bx", two(0x00, 0x00), "", {one('x')}},
    {"alt_up_application_mode", "\x1b\x1bOA", two(0xe0, 0x98), ""},
    {"alt_ctrl_up_after_escape", "\x1b\x1b[1;5A", two(0xe0, 0x98), ""},
    {"alt_f2_8bit", "\x1b\x8fQ", two(0x00, 0x69), ""},
    // "$" after one number ends rxvt's Shift: the byte after it begins a key of its own.
    {"shift_insert_rxvt_then_escape", "\x1b[2$\x1b", two(0xe0, 0x52), "\x1b"},
    {"shift_home_rxvt_then_q", "\x1b[7$q", two(0xe0, 0x47), "q"},
    {"shift_f11_rxvt_then_q", "\x1b[23$q", two(0x00, 0x87), "q"},
    {"shift_page_down_rxvt", "\x1b[6$", two(0xe0, 0x51), ""},
    // Older terminals put the modifier alone before an arrow.
    {"ctrl_left_one_parameter", "\x1b[5D", two(0xe0, 0x73), ""},
    // The modifier alone is the arrows' form only: Home, not Ctrl+Home.
    {"home_one_parameter_is_home", "\x1b[5H", two(0xe0, 0x47), ""},
    {"alt_up_one_parameter", "\x1b[3A", two(0xe0, 0x98), ""},
    {"ctrl_f2_still_needs_its_one", "\x1b[1;5Q", two(0x00, 0x5f), ""},
    // 0x9B and 0x8F written as UTF-8 on a UTF-8 line.
    {"up_csi_in_utf8",
     "\xc2\x9b"
     "A",
     two(0xe0, 0x48), ""},
    {"f2_ss3_in_utf8", "\xc2\x8fQ", two(0x00, 0x3c), ""},
    // With Alt before them, as ESC and the key.
    {"alt_up_csi_in_utf8",
     "\x1b\xc2\x9b"
     "A",
     two(0xe0, 0x98), ""},
    {"alt_f2_ss3_in_utf8", "\x1b\xc2\x8fQ", two(0x00, 0x69), ""},
    // 0xC3 is no lead of CSI: U+00DB, then A.
    {"u_circumflex_then_a",
     "\xc3\x9b"
     "A",
     one(0xdb), "A"},
    // A string introducer alone is Alt with its character.
    {"alt_shift_p", "\x1bP", two(0x00, 0x19), ""},
    {"alt_shift_x", "\x1bX", two(0x00, 0x2d), ""},
};
INSTANTIATE_TEST_SUITE_P(WithModifiers, TerminalKeys, testing::ValuesIn(kModified),
                         [](const auto &info) { return std::string(info.param.name); });

const TerminalCase kUnknown[] = {
    {"shift_tab", "\x1b[Z", two(0x00, 0x00), ""},
    {"f13", "\x1b[1;2P\x1b[27~", two(0x00, 0x54), "\x1b[27~"},
    {"f13_alone", "\x1b[27~", two(0x00, 0x00), ""},
    {"bracketed_paste_start", "\x1b[200~abc", two(0x00, 0x00), "abc"},
    {"private_parameters", "\x1b[?1;2c", two(0x00, 0x00), ""},
    {"keypad_enter", "\x1bOM", two(0x00, 0x00), ""},
    {"ended_by_a_control_byte", "\x1b[1\x01x", two(0x00, 0x00), "x", {one(0x01)}},
    {"long_sequence_whole", "\x1b[12345678901234567890~x", two(0x00, 0x00), "x"},
    {"very_long_sequence_whole", "\x1b[" + std::string(300, '1') + "~", two(0x00, 0x00), ""},
    // Without parameters these name F5, F6 or keypad keys as often as F2 to F4.
    {"csi_q_alone", "\x1b[Q", two(0x00, 0x00), ""},
    {"csi_r_alone", "\x1b[R", two(0x00, 0x00), ""},
    {"csi_s_alone_8bit", "\x9bS", two(0x00, 0x00), ""},
    {"three_numbers", "\x1b[1;2;3~", two(0x00, 0x00), ""},
    // A cursor position report: F3 is "CSI 1 ; m R" alone.
    {"cursor_position_report", "\x1b[20;10R", two(0x00, 0x00), ""},
    {"cursor_position_report_row_5", "\x1b[5R", two(0x00, 0x00), ""},
    {"f3_modified_still_f3", "\x1b[1;5R", two(0x00, 0x60), ""},
    // A modifier beyond xterm's (kitty's Hyper and Meta, or larger) has no PC code; kitty's
    // Caps Lock and Num Lock change nothing.
    {"modifier_with_hyper", "\x1b[6;17~", two(0x00, 0x00), ""},
    {"modifier_too_large", "\x1b[6;300~", two(0x00, 0x00), ""},
    {"caps_lock_changes_nothing", "\x1b[6;65~", two(0xe0, 0x51), ""},
    {"ctrl_with_num_lock", "\x1b[1;133A", two(0xe0, 0x8d), ""},
    // "$" is rxvt's Shift only as the last byte after one number: otherwise the sequence
    // runs on to its final byte, as replies to mode queries (DECRPM) do.
    {"mode_report_private", "\x1b[?2026;2$yq", two(0x00, 0x00), "q"},
    {"mode_report_ansi", "\x1b[4;1$y", two(0x00, 0x00), ""},
    {"dollar_with_no_number_is_an_intermediate", "\x1b[$q", two(0x00, 0x00), ""},
    {"dollar_after_a_marker_is_an_intermediate", "\x1b[?1$q", two(0x00, 0x00), ""},
    {"dollar_after_two_numbers_is_an_intermediate", "\x1b[1;2$q", two(0x00, 0x00), ""},
    {"dollar_after_another_intermediate", "\x1b[1 $q", two(0x00, 0x00), ""},
    {"parameters_after_intermediates_end_it", "\x1b[1 2q", two(0x00, 0x00), "q", {one('2')}},
    {"dollar_then_final_capital_q", "\x1b[?1$Q", two(0x00, 0x00), ""},
    {"exactly_32_bytes_still_page_down", "\x1b[" + std::string(28, '0') + "6~", two(0xe0, 0x51),
     ""},
    {"33_bytes_too_long", "\x1b[" + std::string(29, '0') + "6~", two(0x00, 0x00), ""},
};
INSTANTIATE_TEST_SUITE_P(WithoutPcCodes, TerminalKeys, testing::ValuesIn(kUnknown),
                         [](const auto &info) { return std::string(info.param.name); });

// What a terminal sends other than keys: one key each, with no PC code, whatever bytes
// they hold, Q and q among them.
const TerminalCase kReports[] = {
    // X10 mouse: CSI M, then button, column and row, each 32 more than its value.
    {"mouse_click_column_81_row_49", "\x1b[M qQ", two(0x00, 0x00), ""},
    {"mouse_then_key", "\x1b[M#QQx", two(0x00, 0x00), "x"},
    {"mouse_8bit", "\x9bM qq", two(0x00, 0x00), ""},
    {"mouse_high_column_x10", "\x1b[M \xf0Q", two(0x00, 0x00), ""},
    // The UTF-8 form (1005): values of 0x80 and above in two bytes.
    {"mouse_utf8_form", "\x1b[M \xc2\xa0\xc3\x91q", two(0x00, 0x00), "q"},
    {"mouse_ended_by_a_control_byte", "\x1b[M \x1b[A", two(0x00, 0x00), "", {two(0xe0, 0x48)}},
    // A click at a wide terminal's column 164, row 96 in the X10 form, its values bytes
    // that the UTF-8 form could read as a lead and a continuation: with nothing more there,
    // it is whole.
    {"mouse_x10_values_like_utf8", "\x1b[M \xc4\x80", two(0x00, 0x00), ""},
    // SGR's report of a pointer outside the window, in pixels: negative numbers.
    {"mouse_sgr_negative", "\x1b[<35;-50;-100mq", two(0x00, 0x00), "q"},
    {"mouse_sgr", "\x1b[<0;10;20M", two(0x00, 0x00), ""},
    // After a value's UTF-8 lead, a byte that is no continuation is the next value.
    {"mouse_utf8_lead_then_a_value_of_its_own", "\x1b[M \xc4qz", two(0x00, 0x00), "z"},
    // st's Ctrl+Delete: CSI M with nothing after it.
    {"ctrl_delete_st", "\x1b[M", two(0x00, 0x00), ""},
    {"osc_colour_report_st", "\x1b]11;rgb:0000/qqqq/QQQQ\x1b\\", two(0x00, 0x00), ""},
    {"osc_colour_report_bel", "\x1b]10;rgb:ffff/ffff/ffff\x07q", two(0x00, 0x00), "q"},
    {"dcs_reply", "\x1bP1$r0;1q\x1b\\Q", two(0x00, 0x00), "Q"},
    {"apc", "\x1b_Gi=1;OK\x1b\\", two(0x00, 0x00), ""},
    {"pm", "\x1b^qq\x1b\\", two(0x00, 0x00), ""},
    {"sos", "\x1bXqq\x1b\\", two(0x00, 0x00), ""},
    {"osc_8bit",
     "\x9d"
     "0;q"
     "\x9c"
     "x",
     two(0x00, 0x00), "x"},
    {"dcs_8bit_ended_by_bel", "\x90q\x07", two(0x00, 0x00), ""},
    {"sos_8bit", "\x98qq\x9cx", two(0x00, 0x00), "x"},
    // 0x9C ends only a string begun by an 8-bit introducer: in UTF-8 text it is a byte of
    // a character (U+015C is 0xC5 0x9C).
    {"utf8_text_with_0x9c", "\x1b]0;\xc5\x9cq\x07x", two(0x00, 0x00), "x"},
    // A DCS cut short after bytes of its own is no Alt key.
    {"dcs_cut_short", "\x1bP1$r", two(0x00, 0x00), ""},
    {"long_string", "\x1b]0;" + std::string(300, 'q') + "\x07", two(0x00, 0x00), ""},
    {"string_cut_short", "\x1b]0;qq", two(0x00, 0x00), ""},
    // An ESC inside that is not ST ends the string and begins the next key.
    {"string_ended_by_a_key", "\x1b]0;q\x1b[Az", two(0x00, 0x00), "z", {two(0xe0, 0x48)}},
};
INSTANTIATE_TEST_SUITE_P(Reports, TerminalKeys, testing::ValuesIn(kReports),
                         [](const auto &info) { return std::string(info.param.name); });

// The keyboard protocols that a program may leave on: the kitty protocol's "CSI code [:
// alternates] [; modifiers [: event]] u" and xterm's modifyOtherKeys "CSI 27 ; m ; code ~"
// name a key as a character, by the rule for characters.
const TerminalCase kProtocolKeys[] = {
    {"kitty_q", "\x1b[113u", one('q'), ""},
    {"kitty_capital_q", "\x1b[81u", one('Q'), ""},
    {"kitty_shift_q", "\x1b[113;2u", one('Q'), ""},
    {"kitty_shift_q_with_its_shifted_key", "\x1b[113:81;2u", one('Q'), ""},
    {"kitty_shifted_key_without_shift", "\x1b[113:81u", one('q'), ""},
    {"kitty_alt_q", "\x1b[113;3u", two(0x00, 0x10), ""},
    {"kitty_ctrl_q", "\x1b[113;5u", one(0x11), ""},
    {"kitty_ctrl_shift_q_every_field", "\x1b[113:81:113;6:1;81u", one(0x11), ""},
    {"kitty_super_q_as_alt", "\x1b[113;9u", two(0x00, 0x10), ""},
    {"kitty_hyper_q", "\x1b[113;17u", two(0x00, 0x00), ""},
    {"kitty_meta_q", "\x1b[113;33u", two(0x00, 0x00), ""},
    {"kitty_modifier_above_256", "\x1b[113;258u", two(0x00, 0x00), ""},
    {"kitty_ctrl_alt_q_is_alt_q", "\x1b[113;7u", two(0x00, 0x10), ""},
    {"kitty_shift_1_is_its_shifted_key", "\x1b[49:33;2u", one('!'), ""},
    {"kitty_y_diaeresis", "\x1b[255u", one(0xff), ""},
    {"kitty_four_numbers_in_a_field", "\x1b[113:81:113:1u", two(0x00, 0x00), ""},
    {"kitty_caps_lock_q", "\x1b[113;65u", one('q'), ""},
    {"kitty_e_acute", "\x1b[233u", one(0xe9), ""},
    {"kitty_beyond_latin1", "\x1b[8364u", one('?'), ""},
    {"kitty_surrogate", "\x1b[55296u", two(0x00, 0x00), ""},
    {"kitty_beyond_unicode", "\x1b[99999999u", two(0x00, 0x00), ""},
    {"kitty_escape", "\x1b[27u", one(0x1b), ""},
    {"kitty_enter", "\x1b[13u", one(0x0d), ""},
    {"kitty_tab", "\x1b[9u", one(0x09), ""},
    {"kitty_backspace", "\x1b[127u", one(0x7f), ""},
    {"kitty_repeat", "\x1b[113;1:2u", one('q'), ""},
    {"kitty_with_its_text", "\x1b[113;1;113u", one('q'), ""},
    {"kitty_8bit",
     "\x9b"
     "113u",
     one('q'), ""},
    {"kitty_csi_in_utf8",
     "\xc2\x9b"
     "81u",
     one('Q'), ""},
    // A key going up is no key, and a modifier key alone none either: the next is taken.
    {"kitty_release", "\x1b[113;1:3u", kNone, ""},
    {"kitty_release_then_q", "\x1b[113;1:3uq", kNone, "", {one('q')}},
    {"kitty_left_shift_alone", "\x1b[57441;2u", kNone, ""},
    {"kitty_right_meta_alone", "\x1b[57452u", kNone, ""},
    {"kitty_iso_level3_shift_alone", "\x1b[57453u", kNone, ""},
    {"kitty_iso_level5_shift_alone", "\x1b[57454u", kNone, ""},
    // The cursor and function keys in their older forms, with events on.
    {"kitty_release_of_up", "\x1b[1;1:3A", kNone, ""},
    {"kitty_release_of_up_then_q", "\x1b[1;1:3Aq", kNone, "", {one('q')}},
    {"kitty_release_of_ctrl_page_down", "\x1b[6;5:3~", kNone, ""},
    {"kitty_release_of_f1", "\x1b[1;1:3P", kNone, ""},
    {"kitty_press_of_ctrl_page_down_has_no_pc_code", "\x1b[6;5:1~", two(0x00, 0x00), ""},
    {"kitty_repeat_of_up_has_no_pc_code", "\x1b[1;1:2A", two(0x00, 0x00), ""},
    {"kitty_keypad_key", "\x1b[57399u", two(0x00, 0x00), ""},
    {"kitty_no_code", "\x1b[u", two(0x00, 0x00), ""},
    {"modify_other_keys_shift_q", "\x1b[27;2;81~", one('Q'), ""},
    {"modify_other_keys_q", "\x1b[27;1;113~", one('q'), ""},
    {"modify_other_keys_ctrl_q", "\x1b[27;5;113~", one(0x11), ""},
    {"modify_other_keys_alt_q", "\x1b[27;3;113~", two(0x00, 0x10), ""},
    {"modify_other_keys_enter", "\x1b[27;5;13~", one(0x0d), ""},
    {"modify_other_keys_modifier_takes_one_number", "\x1b[27;5:1;113~", two(0x00, 0x00), ""},
};
INSTANTIATE_TEST_SUITE_P(ProtocolsLeftOn, TerminalKeys, testing::ValuesIn(kProtocolKeys),
                         [](const auto &info) { return std::string(info.param.name); });

// A key whose bytes come apart: the decoder waits for each further piece, so the pieces
// are one key; what has not come by the end of a wait ends the key cut short.
struct PiecesCase {
  const char *name;
  std::string first;
  std::vector<std::string> later;
  std::vector<PcCodes> keys;  // of the take
  int waits;
  std::string left;
};

class TerminalKeysInPieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(TerminalKeysInPieces, AreOneKey) {
  const PiecesCase &c = GetParam();
  Delivered delivered{c.first, c.later};
  delivered.take_key();
  EXPECT_EQ(delivered.keys, c.keys);
  EXPECT_EQ(delivered.waits, c.waits);
  EXPECT_EQ(hex(delivered.left()), hex(c.left));
}

INSTANTIATE_TEST_SUITE_P(
    TerminalKeys, TerminalKeysInPieces,
    testing::Values(
        PiecesCase{"f2_ss3_then_q", "\x1bO", {"Q"}, {two(0x00, 0x3c)}, 1, ""},
        PiecesCase{"ctrl_f2", "\x1bO1;", {"5Q"}, {two(0x00, 0x5f)}, 1, ""},
        PiecesCase{"f2_8bit", "\x8f", {"Q"}, {two(0x00, 0x3c)}, 1, ""},
        PiecesCase{"page_down", "\x1b[", {"6~"}, {two(0xe0, 0x51)}, 1, ""},
        PiecesCase{"page_down_byte_by_byte", "\x1b", {"[", "6", "~"}, {two(0xe0, 0x51)}, 3, ""},
        PiecesCase{"e_acute", "\xc3", {"\xa9"}, {one(0xe9)}, 1, ""},
        PiecesCase{"mouse_report", "\x1b[M", {" q", "Q"}, {two(0x00, 0x00)}, 2, ""},
        PiecesCase{
            "string_report", "\x1b]11;rgb:", {"qq/QQ/00\x1b", "\\"}, {two(0x00, 0x00)}, 2, ""},
        // Escape alone waits once, and nothing comes.
        PiecesCase{"escape_alone", "\x1b", {}, {one(0x1b)}, 1, ""},
        // Whole keys do not wait.
        PiecesCase{"whole_key", "\x1b[A", {"q"}, {two(0xe0, 0x48)}, 0, ""},
        PiecesCase{"letter", "q", {"x"}, {one('q')}, 0, ""},
        // A follow-on key waits for its own rest too.
        PiecesCase{
            "follow_on_key", "\x1b[\x1bO", {"Q"}, {two(0x00, 0x00), two(0x00, 0x3c)}, 1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A key whose rest comes later than the wait, at a later take: a sequence begun stays begun
// until a byte that ends it or cannot belong to it, and is then one key. Anything else
// ends at the wait; a character's continuation bytes that come later are its rest.
struct LaterCase {
  const char *name;
  std::vector<std::string> takes;  // what has come by each take
  std::vector<int> codes;          // of every take, in order
};

class TerminalKeysAcrossTakes : public testing::TestWithParam<LaterCase> {};

TEST_P(TerminalKeysAcrossTakes, AreOneKey) {
  const LaterCase &c = GetParam();
  Delivered delivered{""};
  std::vector<int> codes;
  for (const std::string &piece : c.takes) {
    delivered.bytes += piece;
    delivered.take_key();
    for (const PcCodes &k : delivered.keys)
      codes.insert(codes.end(), k.codes, k.codes + k.count);
  }
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(delivered.left(), "");
}

INSTANTIATE_TEST_SUITE_P(
    TerminalKeys, TerminalKeysAcrossTakes,
    testing::Values(
        LaterCase{"f2", {"\x1bO", "Q"}, {0x00, 0x3c}},
        LaterCase{"f2_a_take_later_still", {"\x1bO", "", "Q"}, {0x00, 0x3c}},
        LaterCase{"f2_8bit", {"\x8f", "Q"}, {0x00, 0x3c}},
        LaterCase{"ctrl_f2_csi", {"\x1b[1;5", "Q"}, {0x00, 0x5f}},
        LaterCase{"ctrl_f2_ss3", {"\x1bO1;5", "Q"}, {0x00, 0x5f}},
        LaterCase{"keypad_1", {"\x1bO", "q"}, {0x00, 0x00}},
        LaterCase{"page_down_8bit", {"\x9b", "6~"}, {0xe0, 0x51}},
        LaterCase{"up_csi_in_utf8", {"\xc2\x9b", "A"}, {0xe0, 0x48}},
        LaterCase{"left", {"\x1b[", "D"}, {0xe0, 0x4b}},
        LaterCase{"alt_escape_then_up", {"\x1b\x1b", "\x1b[A"}, {0x00, 0x00, 0xe0, 0x48}},
        LaterCase{"alt_up_begun", {"\x1b\x1b[", "A"}, {0xe0, 0x98}},
        LaterCase{"linux_console_f1", {"\x1b[[", "A"}, {0x00, 0x3b}},
        LaterCase{"mouse_with_a_value", {"\x1b[M ", "qQ"}, {0x00, 0x00}},
        // What the rule costs: Alt+[ or Alt+Shift+O pressed alone, and then a key.
        LaterCase{"alt_bracket_then_q", {"\x1b[", "q"}, {0x00, 0x00}},
        LaterCase{"alt_shift_o_then_q", {"\x1bO", "Q"}, {0x00, 0x3c}},
        // What ends at the wait.
        LaterCase{"escape_then_q", {"\x1b", "q"}, {0x1b, 'q'}},
        LaterCase{"alt_escape_then_q", {"\x1b\x1b", "q"}, {0x00, 0x00, 'q'}},
        LaterCase{"ctrl_delete_st_then_q", {"\x1b[M", "q"}, {0x00, 0x00, 'q'}},
        LaterCase{"shift_page_down_rxvt_then_y", {"\x1b[6$", "y"}, {0xe0, 0x51, 'y'}},
        LaterCase{"shift_home_rxvt_then_q", {"\x1b[1$", "q"}, {0xe0, 0x47, 'q'}},
        // A sequence with intermediate bytes is still begun: its late final is its own.
        LaterCase{"intermediates_then_a_late_final", {"\x1b[1 ", "q"}, {0x00, 0x00}},
        LaterCase{"lone_ss3_8bit_then_a_late_q", {"\x8f", "q"}, {0x00, 0x00}},
        // A click in the X10 form whose values look like a UTF-8 pair: whole, and the q
        // typed after it is a key.
        LaterCase{"mouse_x10_click_then_q", {"\x1b[M \xc4\x80", "q"}, {0x00, 0x00, 'q'}},
        LaterCase{
            "mouse_x10_click_in_two_pieces", {"\x1b[M ", "\xc4\x80", "q"}, {0x00, 0x00, 'q'}},
        LaterCase{"kitty_release_of_up_then_q", {"\x1b[1;1:", "3A", "q"}, {'q'}},
        LaterCase{"alt_shift_p_then_q", {"\x1bP", "q"}, {0x00, 0x19, 'q'}},
        LaterCase{"latin1_then_q", {"\xe9", "q"}, {0xe9, 'q'}},
        // A character whose rest comes late: the rest is its own, never a key or a string.
        LaterCase{"emoji_split_after_its_lead", {"\xf0", "\x9f\x98\x80q"}, {0xf0, 'q'}},
        LaterCase{"euro_split_in_the_middle", {"\xe2\x82", "\xacq"}, {'?', 'q'}},
        LaterCase{"e_acute_split", {"\xc3", "\xa9"}, {0xc3}},
        LaterCase{"rest_then_a_continuation_of_its_own", {"\xc3", "\xa9\xa9"}, {0xc3, 0xa9}}),
    [](const auto &info) { return std::string(info.param.name); });

// Takes and reads codes, a take each time the codes are all read, until nothing is left:
// the codes of every key, in order.
std::vector<int> every_code(const std::string &typed) {
  Delivered delivered{typed};
  runtime::CodeQueue codes;
  std::vector<int> read;
  const runtime::TerminalBytes source = {Delivered::read_byte, Delivered::wait_for_more,
                                         &delivered};
  for (int take = 0; take < 1000; ++take) {
    const std::size_t waiting = delivered.bytes.size() - delivered.taken;
    if (waiting == 0 && !delivered.reader.holds_a_key_to_give()) break;
    delivered.reader.take(waiting, source, codes);
    while (!codes.empty()) read.push_back(codes.take());
  }
  return read;
}

std::vector<int> codes_of_keys(int copies, std::vector<int> each, std::vector<int> last) {
  std::vector<int> all;
  for (int i = 0; i < copies; ++i) all.insert(all.end(), each.begin(), each.end());
  all.insert(all.end(), last.begin(), last.end());
  return all;
}

// Nothing typed is lost when the 64 codes fill up behind keys that end only at the next
// byte: the key in hand waits for room.
TEST(TerminalKeys, NoKeyIsLostWhenTheCodesFillUp) {
  std::string introducers;
  for (int i = 0; i < 33; ++i) introducers += "\x1b]";
  EXPECT_EQ(every_code(introducers + "\x1b[6~"), codes_of_keys(33, {0x00, 0x00}, {0xe0, 0x51}));
  const std::string latin1(62, '\xe9');
  EXPECT_EQ(every_code(latin1 + "\x1b]0;t\x1b[6~"),
            codes_of_keys(62, {0xe9}, {0x00, 0x00, 0xe0, 0x51}));
  // With the codes full, the key begun by the ESC that ended a string is taken whole.
  EXPECT_EQ(every_code(latin1 + "\x1b]0;t\x1b[A"),
            codes_of_keys(62, {0xe9}, {0x00, 0x00, 0xe0, 0x48}));
}

// A key held down repeats within the wait for the rest of each copy: the take's waits share
// one wait in all, so that a take never runs on while the key is held.
TEST(TerminalKeys, OneTakeWaitsOneWaitInAll) {
  Delivered escape_held{"\x1b", {"\x1b", "\x1b", "\x1b", "\x1b", "\x1b"}};
  escape_held.piece_ms = 33;  // auto-repeat at 30 a second
  escape_held.take_key();
  EXPECT_EQ(escape_held.asked_ms, (std::vector<int>{75, 42, 9}));
  // Escape and Escape, then an Escape that the wait left alone.
  EXPECT_EQ(escape_held.keys, (std::vector<PcCodes>{two(0x00, 0x00), one(0x1b)}));
  EXPECT_EQ(escape_held.later.size(), 3u) << "the rest of the repeats wait on the terminal";

  // Pieces that take longer in all than one wait: a sequence begun is kept for the next
  // take, whole when its rest comes.
  Delivered slow{"\x1b", {"[", "6", "~"}};
  slow.piece_ms = 30;
  slow.take_key();
  EXPECT_EQ(slow.keys, std::vector<PcCodes>{});
  EXPECT_EQ(slow.reader.bytes_held(), 3u);
  slow.piece_ms = 0;
  EXPECT_EQ(slow.take_key(), two(0xe0, 0x51));
}

// At the end of a run, the keys in hand are read to their end and dropped: what is left on
// the terminal for the next program begins at a key, never inside one.
struct FinishCase {
  const char *name;
  std::string typed;               // all there at the first take
  std::vector<std::string> later;  // what comes at each wait after it
  std::string left;                // for the next program
};

class TerminalKeysAtTheEnd : public testing::TestWithParam<FinishCase> {};

TEST_P(TerminalKeysAtTheEnd, AreReadToTheirEndAndDropped) {
  const FinishCase &c = GetParam();
  Delivered delivered{c.typed};
  runtime::CodeQueue codes;
  const runtime::TerminalBytes source = {Delivered::read_byte, Delivered::wait_for_more,
                                         &delivered};
  delivered.reader.take(delivered.bytes.size(), source, codes);
  delivered.later = c.later;
  delivered.reader.finish(delivered.bytes.size() - delivered.taken, source);
  std::string on_the_terminal = delivered.left();
  for (const std::string &piece : delivered.later) on_the_terminal += piece;
  EXPECT_EQ(hex(on_the_terminal), hex(c.left));
  EXPECT_EQ(delivered.reader.bytes_held(), 0u);
  EXPECT_FALSE(delivered.reader.holds_a_key_to_give());
}

INSTANTIATE_TEST_SUITE_P(
    TerminalKeys, TerminalKeysAtTheEnd,
    testing::Values(
        // The codes fill up with Latin-1 characters; the ESC that ended the string begins
        // PgDn, whose rest is still on the terminal.
        FinishCase{"page_down_begun_by_the_end_of_a_string",
                   std::string(62, '\xe9') + "\x1b]0;t\x1b[6~q",
                   {},
                   "q"},
        // Alt+[ held: the codes fill up with 32 of them and the ESC of the 33rd.
        [] {
          std::string held;
          for (int i = 0; i < 40; ++i) held += "\x1b[";
          return FinishCase{"alt_bracket_held", held, {}, ""};
        }(),
        FinishCase{"a_sequence_whose_rest_comes_in_the_wait", "\x1bO", {"Qz"}, "z"},
        FinishCase{"a_sequence_whose_rest_never_comes", "\x1bO", {}, ""},
        FinishCase{"nothing_in_hand_reads_nothing", "q", {"x"}, "x"}),
    [](const auto &info) { return std::string(info.param.name); });

// More follow-on keys than the codes have room for: the one that finds no room is kept for
// the next take, and nothing is lost.
TEST(TerminalKeys, AFollowOnKeyWithNoRoomIsTakenAtTheNextTake) {
  Delivered delivered{"\xe9\xe9\xe9q"};  // Latin-1: each lead byte ended by the next
  delivered.room = 2;
  EXPECT_EQ(delivered.take_key(), one(0xe9));
  EXPECT_EQ(delivered.taken_with_it(), std::vector<PcCodes>{one(0xe9)});
  EXPECT_TRUE(delivered.reader.holds_a_key_to_give());
  EXPECT_EQ(delivered.left(), "q");
  EXPECT_EQ(delivered.take_key(), one(0xe9));
  EXPECT_EQ(delivered.taken_with_it(), std::vector<PcCodes>{one('q')});
  EXPECT_FALSE(delivered.reader.holds_a_key_to_give());
  EXPECT_EQ(delivered.left(), "");
}

// A key that only the next byte shows to have ended: that byte is never taken into it, but
// begins the next key, taken whole too, so the terminal is left at a key's boundary.
const TerminalCase kEndedByTheNextByte[] = {
    {"ss3_then_up", "\x1bO\x1b[A", two(0x00, 0x18), "", {two(0xe0, 0x48)}},
    {"csi_then_up", "\x1b[\x1b[A", two(0x00, 0x00), "", {two(0xe0, 0x48)}},
    {"csi_then_utf8", "\x1b[\xc3\xa9", two(0x00, 0x00), "", {one(0xe9)}},
    {"ss3_then_utf8_then_more", "\x1bO\xc3\xa9x", two(0x00, 0x18), "x", {one(0xe9)}},
    {"parameters_then_escape", "\x1b[1;5\x1bOQz", two(0x00, 0x00), "z", {two(0x00, 0x3c)}},
    {"linux_console_then_other_letter", "\x1b[[xy", two(0x00, 0x00), "y", {one('x')}},
    {"ss3_then_space", "\x1bO q", two(0x00, 0x18), "q", {one(' ')}},
    {"chain_of_cut_sequences",
     "\x1b[\x1bO\x1b[Bq",
     two(0x00, 0x00),
     "q",
     {two(0x00, 0x18), two(0xe0, 0x50)}},
    {"csi_then_delete_byte", "\x1b[\x7f", two(0x00, 0x00), "", {one(0x7f)}},
    // A lone 8-bit introducer is a sequence cut short, never Alt with a letter.
    {"ss3_8bit_then_up", "\x8f\x1b[A", two(0x00, 0x00), "", {two(0xe0, 0x48)}},
    {"csi_8bit_then_up", "\x9b\x1b[A", two(0x00, 0x00), "", {two(0xe0, 0x48)}},
};
INSTANTIATE_TEST_SUITE_P(EndedByTheNextByte, TerminalKeys,
                         testing::ValuesIn(kEndedByTheNextByte),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TerminalKeys, NeverTakeMoreThanIsWaiting) {
  // Only ESC has come of what may become an arrow: it is the Escape key, and nothing is
  // taken that had not come.
  const std::string bytes = "\x1b[A";
  Delivered delivered{bytes};
  EXPECT_EQ(delivered.take_key(1), one(0x1b));
  EXPECT_EQ(delivered.left(), "[A");
  // Nor for a key ended by the next byte: the key begun by that byte stops where the bytes
  // that had come stop, and is kept begun until the rest comes.
  Delivered chained{"\x1b[\x1b[A"};
  EXPECT_EQ(chained.take_key(4), two(0x00, 0x00));
  EXPECT_EQ(chained.taken_with_it(), std::vector<PcCodes>{});
  EXPECT_EQ(chained.reader.bytes_held(), 2u);
  EXPECT_EQ(chained.left(), "A");
  EXPECT_EQ(chained.take_key(), two(0xe0, 0x48));
}

// A take says whether it added codes, not whether the codes hold any.
TEST(TerminalKeys, ATakeSaysWhetherItAddedCodes) {
  Delivered delivered{""};
  runtime::CodeQueue codes;
  ASSERT_TRUE(codes.add(one('x')));
  const runtime::TerminalBytes source = {Delivered::read_byte, Delivered::wait_for_more,
                                         &delivered};
  EXPECT_FALSE(delivered.reader.take(0, source, codes)) << "nothing taken";
  delivered.bytes = "\x1b[1;1:3A";  // a key going up: taken, with no codes
  EXPECT_FALSE(delivered.reader.take(delivered.bytes.size(), source, codes));
  delivered.bytes += "q";
  EXPECT_TRUE(delivered.reader.take(1, source, codes));
  EXPECT_EQ(codes.take(), 'x');
  EXPECT_EQ(codes.take(), 'q');
}

TEST(TerminalKeys, AFailedFirstByteIsNoKeystroke) {
  Delivered delivered{"q"};
  delivered.failing_after = 0;
  EXPECT_EQ(delivered.take_key(), kNone);
}

TEST(TerminalKeys, AFailureInsideAKeyGivesWhatCame) {
  Delivered delivered{"\x1b[6~"};
  delivered.failing_after = 2;
  EXPECT_EQ(delivered.take_key(), two(0x00, 0x00));
}

TEST(TerminalKeys, NoByteSequenceGivesQOtherThanQItself) {
  // Every key of up to three bytes: a Q or q code comes only from the Q and q keys, or
  // as the second code of a key whose PC code is 0x51 (PgDn) or 0x71 (Alt+F10).
  for (int length = 1; length <= 3; ++length) {
    const int combinations = 1 << (8 * length);
    for (int n = 0; n < combinations; n += length == 3 ? 7 : 1) {
      std::string bytes;
      for (int i = 0; i < length; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
      Delivered delivered{bytes};
      delivered.take_key();
      std::size_t at = 0;
      for (std::size_t key = 0; key < delivered.keys.size(); ++key) {
        const PcCodes &k = delivered.keys[key];
        if (k.codes[0] == 'Q' || k.codes[0] == 'q') {
          EXPECT_EQ(delivered.sizes[key], 1u) << hex(bytes);
          EXPECT_EQ(bytes[at], k.codes[0]) << hex(bytes);
        }
        if (k.count == 2) {
          EXPECT_TRUE(k.codes[0] == 0x00 || k.codes[0] == 0xe0) << hex(bytes);
        }
        at += delivered.sizes[key];
      }
    }
  }
}

}  // namespace
