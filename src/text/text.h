// Text records shared by every subsystem: the two kinds of run-ending
// failures, the record layout writer ("(A10,I10,1x,3(F11.4))" and friends),
// and the free-form reader and writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Ending a run
// ---------------------------------------------------------------------------

// The two reasons a run ends early at the program's own decision; the entry
// sequence (run_program) turns each into its exit status.
enum class stop_kind {
  refused,   // a failure the program detects itself: status 1
  finished,  // the help screen was the whole run: status 0
};

// An early end of the run: `message` (zero or more complete records, each
// ending in '\n') goes to standard error, then the run ends with the status
// of its kind.
struct run_stop {
  stop_kind kind;       // why the run ends; decides the exit status
  std::string message;  // text for standard error, records end in '\n'
};

// Any other failure: a missing or unreadable file, a value that cannot be
// read, an end of file inside a read. Ends the run with one line on standard
// error and a non-zero status.
struct input_error : std::runtime_error {
  input_error(const std::string& file, long line, const std::string& what);
  explicit input_error(const std::string& what_only);
};

// A failure the program detects itself: write `message` (free-form records)
// and end the run with status 1.
[[noreturn]] void stop_run(std::string message);
// The help screen has been written: end the run with status 0 and no further
// text.
[[noreturn]] void finish_run();
// Raise an input_error naming the file, the line (0: no line) and the fault.
[[noreturn]] void fail_input(const std::string& file, long line, const std::string& what);
// The words of a value that is not what was expected, for fail_input:
// "expected an integer, found '1.5'". An empty `found` reads "found no
// value"; one over 80 characters is shown cut, followed by "...".
std::string value_fault(std::string_view expected, std::string_view found);
// A text of the user's as a message shows it: in apostrophes, its first 80
// characters followed by "..." when it is longer.
std::string shown_text(std::string_view s);
// A broken invariant of the program itself, never of its input: raises
// std::logic_error, which ends the run as an internal error (status 2).
[[noreturn]] void fail_internal(const std::string& what);
// The system's reason for a failed write with error number `err` (0: the
// stream gave none).
std::string write_failure_reason(int err);

// ---------------------------------------------------------------------------
// Values handed to a write
// ---------------------------------------------------------------------------

// One value of a write: text, integer or 64-bit real.
struct item {
  enum kind_t { text, integer, real } kind;
  std::string_view s;  // text items
  long long i = 0;     // integer items
  double d = 0.0;      // real items

  item(const char* v) : kind(text), s(v) {}
  item(std::string_view v) : kind(text), s(v) {}
  item(const std::string& v) : kind(text), s(v) {}
  item(int v) : kind(integer), i(v) {}
  item(long v) : kind(integer), i(v) {}
  item(long long v) : kind(integer), i(v) {}
  item(unsigned v) : kind(integer), i(v) {}
  item(unsigned long v) : kind(integer), i(static_cast<long long>(v)) {}
  item(unsigned long long v) : kind(integer), i(static_cast<long long>(v)) {}
  item(double v) : kind(real), d(v) {}
};

// ---------------------------------------------------------------------------
// Record layouts
// ---------------------------------------------------------------------------

struct layout_node;  // one descriptor or group of a parsed layout

// A layout string parsed once into its descriptor list.
struct layout {
  std::string source;                       // the layout string as given
  std::shared_ptr<const layout_node> root;  // the outermost group
};

// Parse "(A10,100(F11.4))" and the like. Descriptors: A, Aw, Iw, Iw.m, Fw.d,
// Dw.d, Gw.d, nX, repeat counts on descriptors and groups, nested groups.
// A malformed layout is a programming error (std::invalid_argument).
layout parse_layout(std::string_view s);

// Write `values` with layout `l`: one or more records, each ending in '\n'.
// Fewer values than descriptors end the record after the last value; more
// values go on in a new record from the last parenthesised group (with its
// repeat count), or from the start when there is no inner group.
std::string write_record(const layout& l, std::span<const item> values);
std::string write_record(const layout& l, std::initializer_list<item> values);

// The single-field formatters behind the layout writer, appending to `out`:
// the record writers that know their layout call them directly. E and G
// round to significant digits without printf where the rounding is settled
// (the bytes are printf's in every case).
void append_A(std::string& out, std::string_view v, int w);  // w < 0: own length
void append_I(std::string& out, long long v, int w, int m = -1);
void append_F(std::string& out, double v, int w, int d);
void append_E(std::string& out, double v, int w, int d, char letter);
void append_G(std::string& out, double v, int w, int d);

// The same, each field as a string of its own.
std::string format_A(std::string_view v, int w);       // w < 0: own length
std::string format_I(long long v, int w, int m = -1);  // m < 0: no minimum
std::string format_F(double v, int w, int d);
std::string format_E(double v, int w, int d, char letter);  // Dw.d / Ew.d
std::string format_G(double v, int w, int d);

// ---------------------------------------------------------------------------
// Free-form writing
// ---------------------------------------------------------------------------

// One free-form record: a leading blank, then the items; adjacent text items
// are joined without a separator, any other neighbours are separated by one
// blank. Integers in plain decimal; reals with 17 significant digits as
// "d.ddddddddddddddddE+xx" (reads back to the same bits); not-a-number and
// infinities as "NaN", "Infinity", "-Infinity". Ends in '\n'.
std::string free_record(std::initializer_list<item> values);
std::string free_record(std::span<const item> values);
std::string free_real(double v);  // the 17-digit form of one real

// ---------------------------------------------------------------------------
// Text files and free-form reading
// ---------------------------------------------------------------------------

// A text file held in memory and read record by record. A record ends at
// '\n' (a CR before it is not part of the record) or at the end of the file.
struct text_file {
  std::string name;     // path, for messages
  std::string data;     // whole content
  std::size_t pos = 0;  // start of the next record
  long line = 0;        // number of the record last started (1-based)
};

// Open and read a whole file. A missing file, anything but a regular file
// (a directory, a FIFO, a device such as /dev/zero; a FIFO is never waited
// on) or a read failure raises input_error naming the path.
text_file open_text(const std::string& path);
// A text_file over in-memory text (command-line values, tests).
text_file text_from_string(std::string name, std::string content);

// Layout "(A)": the next record's characters. False at the end of the file.
bool next_record(text_file& f, std::string_view& record);
// Count the records up to the end of the file (a last record without a line
// end counts); does not move the file's position.
long count_records(const text_file& f);
// Go back to the start of the file.
void rewind(text_file& f);

// One receiving item of a free-form read.
struct ff_item {
  enum kind_t { text, integer, real } kind;
  std::string* s = nullptr;  // text: receives the item cut to `width`
  std::size_t width = 0;     // text: capacity of the receiving field
  int* i = nullptr;          // integer item (32-bit)
  double* d = nullptr;       // real item (64-bit)

  static ff_item txt(std::string& v, std::size_t w) { return {text, &v, w, nullptr, nullptr}; }
  static ff_item int32(int& v) { return {integer, nullptr, 0, &v, nullptr}; }
  static ff_item real64(double& v) { return {real, nullptr, 0, nullptr, &v}; }
};

enum class ff_status {
  complete,     // every item received a value
  slash,        // an unquoted slash ended the read early (rest unchanged)
  end_of_file,  // the file ended before every item had a value
  bad_value     // an item could not be converted (see ff_fault)
};

struct ff_fault {
  long line = 0;         // record of the fault
  std::string token;     // the text that could not be converted
  std::string expected;  // "an integer", "a real number"
  // read_row only, whatever the status: the items received before the read
  // ended (end_of_file after items > 0: the file ends inside a row), the
  // record the row began on, and the first field that held more than one
  // item (a comma or semicolon inside it, as in "0,326"; joined_line 0:
  // none), which makes the values read differ from the fields counted.
  int items = 0;
  long row_line = 0;
  long joined_line = 0;
  std::string joined_field;
};

// Free-form read: starts at the next record,
// values separated by blanks, tabs, commas, semicolons or record ends, goes
// on into following records, skips the rest of the last record used, passes
// over blank records; quoted text; E or D exponents. On bad_value the rest
// of the faulty record is skipped (reading resumes at the next record).
ff_status read_free(text_file& f, std::span<const ff_item> items, ff_fault* fault = nullptr);
// The same, but every status other than complete or slash raises
// input_error naming the file, the line and what was expected.
void read_free_or_fail(text_file& f, std::span<const ff_item> items);
void read_free_or_fail(text_file& f, std::initializer_list<ff_item> items);

// Convert one token to a number with the free-form rules ("0.5", ".5",
// "5e-1", "5d-1", "+3", "NaN", "Infinity"); false when it is not one.
bool parse_real(std::string_view token, double& v);
bool parse_int(std::string_view token, int& v);

// Fast row reader of the per-id type files: the next non-blank record read
// free-form for two text labels (cut to 12 characters, blank-padded) and
// `n` reals. Same semantics as read_free with those items; `fault` also
// receives the row notes above.
ff_status read_row(text_file& f, char* label1, char* label2, double* values, int n,
                   ff_fault* fault = nullptr);

// ---------------------------------------------------------------------------
// Small text helpers
// ---------------------------------------------------------------------------

std::string_view rtrim(std::string_view s);          // without trailing blanks
std::string cut(std::string_view s, std::size_t n);  // first n characters
bool is_blank(std::string_view s);                   // empty or all blanks
