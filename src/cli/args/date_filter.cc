/*
 * Turns a date typed by a user into an instant, given as seconds and nanoseconds since the epoch.
 * parse_date_filter_at() first tries plain epoch digits, then a fixed list of forms in order. Each
 * form runs a Scanner over the text and fills a Fields; resolve() takes the missing parts from the
 * current time, applies the zone and rejects dates that do not exist. The first form that also
 * resolves decides the result, while one that reads but does not resolve lets the later ones try.
 * A zone error left in the Context ends the search at once.
 */
#include "cli/args/date_filter.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/args/text.h"

namespace corvane::cli::args {
namespace {

using namespace std::chrono;

// The parts a form read; what it leaves out is filled from the current time.
struct Fields {
  std::optional<std::int64_t> year;
  std::optional<unsigned> month;
  std::optional<unsigned> day;
  // An unset hour makes resolve() use the current time of day; minute, second and nanos count only
  // when the hour is set.
  std::optional<int> hour;
  std::optional<int> minute;
  std::optional<int> second;
  std::optional<std::uint32_t> nanos;
  std::optional<int> offset_minutes;  // the form carried a zone or offset
};

// These tests cover ASCII alone and do not depend on the locale, so the bytes of a multi-byte
// UTF-8 character are neither blanks, digits nor letters.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A cursor over text it does not own. The position never passes the end as long as reset() gets
// only values that pos() returned, which is what keeps the substr() calls from throwing.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool done() const { return i_ == s_.size(); }
  std::size_t pos() const { return i_; }
  void reset(std::size_t pos) { i_ = pos; }
  char peek() const { return done() ? '\0' : s_[i_]; }

  // Moves only on a full match; near the end substr() yields a shorter piece, which then differs
  // from `t`.
  bool lit(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }

  // A run of min..max digits, greedy. A run that does not fit 64 bits is no
  // match rather than a wrapped number.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
    std::size_t start = i_;
    std::int64_t v = 0;
    while (i_ < s_.size() && i_ - start < max && is_digit(s_[i_])) {
      int d = s_[i_] - '0';
      // Tests for overflow before multiplying. With v = 922337203685477580, a next digit of 7
      // gives exactly INT64_MAX and passes, while 8 makes the limit 922337203685477579 and is
      // refused.
      if (v > (INT64_MAX - d) / 10) {
        i_ = start;
        return std::nullopt;
      }
      v = v * 10 + d;
      ++i_;
    }
    // Too short a run gives its digits back. Too long a run is cut at `max`, with the rest left
    // for the caller: digits(2, 4) on "12345" reads 1234 and leaves "5".
    if (i_ - start < min) {
      i_ = start;
      return std::nullopt;
    }
    return v;
  }

  // The count lets callers insist on a separator by refusing 0.
  std::size_t blanks() {
    std::size_t start = i_;
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    return i_ - start;
  }

  std::string_view letters() {
    std::size_t start = i_;
    while (i_ < s_.size() && is_letter(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  // The rest up to the next blank.
  std::string_view token() {
    std::size_t start = i_;
    while (i_ < s_.size() && !is_blank(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// What the attempt at one form came to.
struct Context {
  std::optional<std::string> zone_error;  // a zone part that could not be read
};

std::optional<unsigned> month_number(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kNames = {"january", "february", "march",     "april",
                                                              "may",     "june",     "july",      "august",
                                                              "september", "october", "november", "december"};
  std::string w;
  for (char c : word) w.push_back(lower(c));
  for (unsigned i = 0; i < kNames.size(); ++i) {
    // Takes the full name or its first three letters in any case, so "Sep" and "september" match
    // but "sept" does not.
    if (w == kNames[i] || w == kNames[i].substr(0, 3)) return i + 1;
  }
  return std::nullopt;
}

bool month_name(Scanner& sc, Fields& f) {
  std::size_t start = sc.pos();
  auto m = month_number(sc.letters());
  if (!m) {
    sc.reset(start);
    return false;
  }
  f.month = *m;
  return true;
}

// A two-digit year is read as 1969 to 2068.
std::int64_t full_year(std::int64_t yy) { return yy < 69 ? 2000 + yy : 1900 + yy; }

bool year_2_or_4(Scanner& sc, Fields& f) {
  std::size_t start = sc.pos();
  auto y = sc.digits(2, 4);
  // digits() would also accept three digits, so the length is checked here. The length, not the
  // value, selects the century rule: "24" becomes 2024 while "0024" stays year 24.
  if (!y || (sc.pos() - start != 2 && sc.pos() - start != 4)) {
    sc.reset(start);
    return false;
  }
  f.year = sc.pos() - start == 2 ? full_year(*y) : *y;
  return true;
}

// "am"/"pm" in either case after optional blanks; turns a 12-hour clock hour
// into a 24-hour one.
bool day_half(Scanner& sc, Fields& f) {
  std::size_t start = sc.pos();
  sc.blanks();
  bool pm;
  if (sc.lit("am") || sc.lit("AM")) {
    pm = false;
  } else if (sc.lit("pm") || sc.lit("PM")) {
    pm = true;
  } else {
    // Gives the blanks back, because a zone that follows may need one in front of it.
    sc.reset(start);
    return false;
  }
  if (!f.hour || *f.hour < 1 || *f.hour > 12) {
    f.hour = 99;  // no such hour: the form will not resolve
    return true;
  }
  // The remainder turns 12 into 0 before the half is added: 12 am is 0, 12 pm is 12 and 3 pm is
  // 15.
  f.hour = *f.hour % 12 + (pm ? 12 : 0);
  return true;
}

// h:mm[:ss][.f][ P]
bool time_of_day(Scanner& sc, Fields& f, bool seconds_required, bool allow_fraction, bool allow_day_half) {
  // Hour, minute and second are not range-checked here; resolve() refuses values such as 24:00 or
  // 10:75. On failure the position is restored, but `f` may keep parts already read.
  std::size_t start = sc.pos();
  auto h = sc.digits(1, 2);
  if (!h || !sc.lit(":")) return sc.reset(start), false;
  auto m = sc.digits(2, 2);
  if (!m) return sc.reset(start), false;
  f.hour = static_cast<int>(*h);
  f.minute = static_cast<int>(*m);
  f.second = 0;
  f.nanos = 0;
  std::size_t before_seconds = sc.pos();
  if (sc.lit(":")) {
    auto s = sc.digits(2, 2);
    if (!s) {
      // A colon without two digits after it is left unread, so the caller's test for the end of
      // the text turns the form down.
      sc.reset(before_seconds);
    } else {
      f.second = static_cast<int>(*s);
      if (allow_fraction && sc.lit(".")) {
        std::size_t fstart = sc.pos();
        auto frac = sc.digits(1, 9);
        if (!frac) return sc.reset(start), false;
        std::uint32_t n = static_cast<std::uint32_t>(*frac);
        // Scales the fraction to nanoseconds by its digit count: ".25" reads 25 from two digits,
        // and seven multiplications by ten make 250000000.
        for (std::size_t k = sc.pos() - fstart; k < 9; ++k) n *= 10;
        f.nanos = n;
      }
    }
  }
  // An unmoved position means that no seconds were read.
  if (seconds_required && sc.pos() == before_seconds) return sc.reset(start), false;
  if (allow_day_half) day_half(sc, f);
  return true;
}

// A numeric offset "+hh[:]mm" or "+hh"; sets the reason when the text after
// the sign cannot be read as one.
std::optional<int> numeric_offset(std::string_view t, Context& ctx, bool minutes_optional) {
  // `t` must not be empty, and its first character is taken as the sign without a check; callers
  // test for "+" or "-" beforehand.
  int sign = t[0] == '-' ? -1 : 1;
  std::string_view rest = t.substr(1);
  auto two = [&](std::string_view d, int& out) -> bool {
    if (d.size() < 2) {
      ctx.zone_error = "premature end of input";
      return false;
    }
    if (!is_digit(d[0]) || !is_digit(d[1])) {
      ctx.zone_error = "input contains invalid characters";
      return false;
    }
    out = (d[0] - '0') * 10 + (d[1] - '0');
    return true;
  };
  int hh = 0, mm = 0;
  if (!two(rest, hh)) return std::nullopt;
  rest.remove_prefix(2);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  // Minutes may be left out only when nothing follows the hours. "+05" is five hours with
  // `minutes_optional`, and otherwise fails with "premature end of input".
  if (!rest.empty() || !minutes_optional) {
    if (!two(rest, mm)) return std::nullopt;
    rest.remove_prefix(2);
  }
  if (!rest.empty()) {
    ctx.zone_error = "input contains invalid characters";
    return std::nullopt;
  }
  if (hh > 23 || mm > 59) {
    ctx.zone_error = "input is out of range";
    return std::nullopt;
  }
  // The result is in minutes east of UTC: "-0530" gives -(5 * 60 + 30) = -330.
  return sign * (hh * 60 + mm);
}

// The offsets are fixed and do not depend on the date, so "est" means five hours behind UTC in
// July as well. A name with a digit or punctuation in it is refused.
std::optional<int> named_zone(std::string_view name) {
  std::string n;
  for (char c : name) n.push_back(lower(c));
  static const std::array<std::pair<std::string_view, int>, 11> kZones{{{"gmt", 0},
                                                                         {"ut", 0},
                                                                         {"utc", 0},
                                                                         {"edt", -4 * 60},
                                                                         {"est", -5 * 60},
                                                                         {"cdt", -5 * 60},
                                                                         {"cst", -6 * 60},
                                                                         {"mdt", -6 * 60},
                                                                         {"mst", -7 * 60},
                                                                         {"pdt", -7 * 60},
                                                                         {"pst", -8 * 60}}};
  for (const auto& [zone, offset] : kZones) {
    if (n == zone) return offset;
  }
  for (char c : name) {
    if (!is_letter(c)) return std::nullopt;
  }
  return 0;  // any other name made of letters is read as UTC
}

// A zone of 3 to 6 characters after blanks (none needed when
// `blanks_optional`): a numeric offset or a name.
bool zone(Scanner& sc, Fields& f, Context& ctx, bool blanks_optional) {
  std::size_t start = sc.pos();
  if (sc.blanks() == 0 && !blanks_optional) return false;
  std::string_view t = sc.token();
  // Six characters are just enough for "+05:30".
  if (t.size() < 3 || t.size() > 6) return sc.reset(start), false;
  if (t[0] == '+' || t[0] == '-') {
    // A sign commits the text to being an offset: on failure the reason stays in `ctx`, which ends
    // the whole search even though this function only returns false.
    auto off = numeric_offset(t, ctx, false);
    if (!off) return sc.reset(start), false;
    f.offset_minutes = *off;
    return true;
  }
  auto off = named_zone(t);
  if (!off) return sc.reset(start), false;
  f.offset_minutes = *off;
  return true;
}

// YYYY-MM-DD
bool iso_date(Scanner& sc, Fields& f) {
  // Digit counts are exact, so "2024-1-5" is not read here. `f` is written only once all three
  // parts are there.
  std::size_t start = sc.pos();
  auto y = sc.digits(4, 4);
  if (!y || !sc.lit("-")) return sc.reset(start), false;
  auto m = sc.digits(2, 2);
  if (!m || !sc.lit("-")) return sc.reset(start), false;
  auto d = sc.digits(2, 2);
  if (!d) return sc.reset(start), false;
  f.year = *y;
  f.month = static_cast<unsigned>(*m);
  f.day = static_cast<unsigned>(*d);
  return true;
}

using Form = std::optional<Fields> (*)(std::string_view, Context&);

// Row 2: RFC 2822, "Mon, 15 Jan 2024 10:30:00 +0000".
std::optional<Fields> rfc2822(std::string_view text, Context&) {
  Scanner sc(text);
  Fields f;
  sc.blanks();
  std::size_t start = sc.pos();
  auto weekday = sc.letters();
  // The weekday is optional. Three letters followed by a comma are skipped without being compared
  // with the date.
  if (weekday.size() == 3 && sc.lit(",")) {
    sc.blanks();
  } else {
    sc.reset(start);
  }
  auto d = sc.digits(1, 2);
  if (!d || sc.blanks() == 0) return std::nullopt;
  f.day = static_cast<unsigned>(*d);
  std::string_view mon = sc.letters();
  if (mon.size() != 3 || !month_number(mon) || sc.blanks() == 0) return std::nullopt;
  f.month = *month_number(mon);
  std::size_t ystart = sc.pos();
  auto y = sc.digits(2, 4);
  if (!y || sc.pos() - ystart == 3) return std::nullopt;
  // This form splits two-digit years at 50, unlike full_year(): "49" is 2049 and "50" is 1950.
  f.year = sc.pos() - ystart == 2 ? (*y < 50 ? 2000 + *y : 1900 + *y) : *y;
  if (sc.blanks() == 0 || !time_of_day(sc, f, false, false, false) || sc.blanks() == 0) return std::nullopt;
  std::string_view z = sc.token();
  sc.blanks();
  if (!sc.done() || z.empty()) return std::nullopt;
  if (z[0] == '+' || z[0] == '-') {
    if (z.size() != 5) return std::nullopt;
    // The reason for a bad offset is dropped, so the text only fails this form and the following
    // ones still get their turn.
    Context scratch;
    auto off = numeric_offset(z, scratch, false);
    if (!off) return std::nullopt;
    f.offset_minutes = *off;
  } else if (z.size() == 1 && is_letter(z[0])) {
    f.offset_minutes = 0;  // military zones are read as UTC
  } else {
    auto off = named_zone(z);
    // named_zone() accepts any word made of letters, so the length check is what limits the names
    // taken here.
    if (!off || (z.size() != 2 && z.size() != 3)) return std::nullopt;
    f.offset_minutes = *off;
  }
  return f;
}

// Row 3: forms beginning with YYYY-MM-DD.
std::optional<Fields> iso_like(std::string_view text, Context& ctx) {
  Scanner sc(text);
  Fields f;
  if (!iso_date(sc, f)) return std::nullopt;
  // A bare date leaves the hour unset, so it will mean that day at the current time of day.
  if (sc.done()) return f;
  std::size_t after_date = sc.pos();
  // RFC 3339: "T" (or a blank) between date and time, then "Z" or an offset.
  if (sc.lit("T") || sc.lit("t") || sc.blanks() > 0) {
    std::size_t after_sep = sc.pos();
    if (time_of_day(sc, f, false, true, false)) {
      std::size_t after_time = sc.pos();
      if ((sc.lit("Z") || sc.lit("z")) && sc.done()) {
        f.offset_minutes = 0;
        return f;
      }
      // Undoes a "Z" that was not the end of the text, so that it can be read as the start of a
      // longer zone name.
      sc.reset(after_time);
      if (sc.peek() == '+' || sc.peek() == '-') {
        // An offset right after the time may omit its minutes, as in "10:30+05". After a blank it
        // is read by zone(), which requires them.
        auto off = numeric_offset(sc.token(), ctx, true);
        if (!off || !sc.done()) return std::nullopt;
        f.offset_minutes = *off;
        return f;
      }
      day_half(sc, f);
      if (sc.done()) return f;
      if (zone(sc, f, ctx, true) && sc.done()) return f;
      return std::nullopt;
    }
    sc.reset(after_sep);
  }
  // Goes back before the separator because zone() needs the blank itself: "2024-01-15 UTC" is a
  // date with a zone and no time.
  sc.reset(after_date);
  if (zone(sc, f, ctx, false) && sc.done()) return f;
  return std::nullopt;
}

// Row 4: a time of day alone, today.
std::optional<Fields> time_only(std::string_view text, Context& ctx) {
  Scanner sc(text);
  Fields f;
  if (!time_of_day(sc, f, false, false, true)) return std::nullopt;
  if (sc.done()) return f;
  if (zone(sc, f, ctx, false) && sc.done()) return f;
  return std::nullopt;
}

// Row 5: YYYY-Month-DD.
std::optional<Fields> year_month_name_day(std::string_view text, Context&) {
  Scanner sc(text);
  Fields f;
  auto y = sc.digits(4, 4);
  // The order of the tests is the order of reading; letters() stops at the second hyphen, which is
  // then consumed.
  if (!y || !sc.lit("-") || !month_name(sc, f) || !sc.lit("-")) return std::nullopt;
  auto d = sc.digits(1, 2);
  if (!d || !sc.done()) return std::nullopt;
  f.year = *y;
  f.day = static_cast<unsigned>(*d);
  return f;
}

// Row 6: "Month[.] D[,] [YYYY][,] [at] [h:mm[:ss]] [P] [Z]".
std::optional<Fields> month_first(std::string_view text, Context& ctx) {
  Scanner sc(text);
  Fields f;
  if (!month_name(sc, f)) return std::nullopt;
  sc.lit(".");
  if (sc.blanks() == 0) return std::nullopt;
  auto d = sc.digits(1, 2);
  if (!d) return std::nullopt;
  f.day = static_cast<unsigned>(*d);
  bool comma = sc.lit(",");
  std::size_t before_year = sc.pos();
  // A number counts as a year only when the end, a comma or a blank follows. In "Jan 15 10:30" the
  // "10" is read first, but the ":" after it sends the cursor back so that it can be read as the
  // hour.
  if (sc.blanks() > 0 && year_2_or_4(sc, f) && (sc.done() || sc.peek() == ',' || is_blank(sc.peek()))) {
    sc.lit(",");
  } else {
    f.year.reset();
    sc.reset(before_year);
    // A comma after the day promises a year, so "Jan 15, 10:30" is refused.
    if (comma) return std::nullopt;
  }
  // Month and day alone are not enough: without a year there must be a time, and the current year
  // is then filled in.
  if (sc.done()) return f.year ? std::optional<Fields>(f) : std::nullopt;
  if (sc.blanks() == 0) return std::nullopt;
  std::size_t before_at = sc.pos();
  // "at" counts only with a blank after it; otherwise the cursor returns to where it stood.
  if (!(sc.lit("at") && sc.blanks() > 0)) sc.reset(before_at);
  if (!time_of_day(sc, f, false, false, true)) return std::nullopt;
  if (sc.done()) return f;
  if (zone(sc, f, ctx, false) && sc.done()) return f;
  return std::nullopt;
}

// Row 7: "D Month YYYY[,] [h:mm[:ss][.f]]".
std::optional<Fields> day_first(std::string_view text, Context&) {
  Scanner sc(text);
  Fields f;
  auto d = sc.digits(1, 2);
  if (!d || sc.blanks() == 0 || !month_name(sc, f) || sc.blanks() == 0 || !year_2_or_4(sc, f)) return std::nullopt;
  f.day = static_cast<unsigned>(*d);
  if (sc.done()) return f;
  sc.lit(",");
  if (sc.blanks() == 0 || !time_of_day(sc, f, false, true, false) || !sc.done()) return std::nullopt;
  return f;
}

// Rows 8 and 9: "M/D/YY[YY] [h:mm[:ss][.f] [P]]" and "YYYY/M/D [...]".
std::optional<Fields> slashed(std::string_view text, bool year_first) {
  Scanner sc(text);
  Fields f;
  if (year_first) {
    auto y = sc.digits(4, 4);
    if (!y || !sc.lit("/")) return std::nullopt;
    f.year = *y;
  }
  // Month comes before day in both orders: "1/2/24" and "2024/1/2" are both 2 January 2024.
  auto a = sc.digits(1, 2);
  if (!a || !sc.lit("/")) return std::nullopt;
  auto b = sc.digits(1, 2);
  if (!b) return std::nullopt;
  f.month = static_cast<unsigned>(*a);
  f.day = static_cast<unsigned>(*b);
  if (!year_first && !(sc.lit("/") && year_2_or_4(sc, f))) return std::nullopt;
  if (sc.done()) return f;
  if (sc.blanks() == 0 || !time_of_day(sc, f, false, true, true) || !sc.done()) return std::nullopt;
  return f;
}
std::optional<Fields> month_day_year(std::string_view text, Context&) { return slashed(text, false); }
std::optional<Fields> year_month_day(std::string_view text, Context&) { return slashed(text, true); }

// Row 10: "M.D.YY", "M.D.YYYY" or "YYYY.M.D".
std::optional<Fields> dotted(std::string_view text, Context&) {
  // Each attempt starts over with its own Scanner and Fields, so nothing from a failed one carries
  // over.
  auto try_form = [&](bool year_first, std::size_t year_digits) -> std::optional<Fields> {
    Scanner sc(text);
    Fields f;
    std::optional<std::int64_t> y, a, b;
    if (year_first) {
      y = sc.digits(4, 4);
      if (!y || !sc.lit(".")) return std::nullopt;
    }
    a = sc.digits(1, 2);
    if (!a || !sc.lit(".")) return std::nullopt;
    b = sc.digits(1, 2);
    if (!b) return std::nullopt;
    if (!year_first) {
      if (!sc.lit(".")) return std::nullopt;
      y = sc.digits(year_digits, year_digits);
      if (!y) return std::nullopt;
      if (year_digits == 2) y = full_year(*y);
    }
    if (!sc.done()) return std::nullopt;
    f.year = *y;
    f.month = static_cast<unsigned>(*a);
    f.day = static_cast<unsigned>(*b);
    return f;
  };
  // For "1.2.2024" the two-digit attempt reads "20" and fails on the digits left over; the
  // four-digit attempt then succeeds.
  if (auto f = try_form(false, 2)) return f;
  if (auto f = try_form(false, 4)) return f;
  return try_form(true, 4);
}

// Row 11: "YYMMDD hh:mm:ss".
std::optional<Fields> compact(std::string_view text, Context&) {
  Scanner sc(text);
  Fields f;
  // Exact widths cut the single run of digits: "240115" gives 24, 01 and 15. Each read is skipped
  // once an earlier one has failed.
  auto y = sc.digits(2, 2);
  auto m = y ? sc.digits(2, 2) : std::nullopt;
  auto d = m ? sc.digits(2, 2) : std::nullopt;
  if (!d || sc.blanks() == 0) return std::nullopt;
  f.year = full_year(*y);
  f.month = static_cast<unsigned>(*m);
  f.day = static_cast<unsigned>(*d);
  if (!time_of_day(sc, f, true, false, false) || !sc.done()) return std::nullopt;
  return f;
}

// Row 12: "YYYY年MM月DD日[hh时mm分ss秒]".
std::optional<Fields> chinese(std::string_view text, Context&) {
  Scanner sc(text);
  Fields f;
  auto y = sc.digits(4, 4);
  if (!y || !sc.lit("年")) return std::nullopt;
  auto m = sc.digits(2, 2);
  if (!m || !sc.lit("月")) return std::nullopt;
  auto d = sc.digits(2, 2);
  if (!d || !sc.lit("日")) return std::nullopt;
  f.year = *y;
  f.month = static_cast<unsigned>(*m);
  f.day = static_cast<unsigned>(*d);
  if (sc.done()) return f;
  // After the date the time must be complete, with hour, minute and second each followed by its
  // mark.
  auto h = sc.digits(2, 2);
  if (!h || !sc.lit("时")) return std::nullopt;
  auto mi = sc.digits(2, 2);
  if (!mi || !sc.lit("分")) return std::nullopt;
  auto s = sc.digits(2, 2);
  if (!s || !sc.lit("秒") || !sc.done()) return std::nullopt;
  f.hour = static_cast<int>(*h);
  f.minute = static_cast<int>(*mi);
  f.second = static_cast<int>(*s);
  f.nanos = 0;
  return f;
}

// Row 1: 10, 13 or 19 digits since the epoch.
std::optional<Instant> timestamp(std::string_view text) {
  if (text.size() < 10 || text.size() > 19) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  Scanner sc(text);
  auto n = sc.digits(text.size(), text.size());
  if (!n) return std::nullopt;  // does not fit 64 bits: no match
  // The number of digits selects the unit: seconds, milliseconds or nanoseconds. The 13 digits
  // 1705314600123 become 1705314600 seconds and 123 * 1000000 nanoseconds.
  switch (text.size()) {
    case 10: return Instant{*n, 0};
    case 13: return Instant{*n / 1000, static_cast<std::uint32_t>(*n % 1000) * 1'000'000u};
    case 19: return Instant{*n / 1'000'000'000, static_cast<std::uint32_t>(*n % 1'000'000'000)};
    default: return std::nullopt;
  }
}

// Turns the parts a form read into an instant, filling the rest from `now`
// in the zone that applies; no value when the parts name no real time.
std::optional<Instant> resolve(const Fields& f, system_clock::time_point now, const date::time_zone* zone) {
  auto now_ns = time_point_cast<nanoseconds>(now);
  date::local_time<nanoseconds> local_now;
  // An offset in the text wins over `zone`, and without either UTC applies. "Today" is taken in
  // that zone: at 02:00 UTC on the 16th, "10:30 pst" falls on the 15th, since it is still 18:00
  // there.
  if (f.offset_minutes) {
    local_now = date::local_time<nanoseconds>{now_ns.time_since_epoch() + minutes(*f.offset_minutes)};
  } else if (zone) {
    local_now = zone->to_local(now_ns);
  } else {
    local_now = date::local_time<nanoseconds>{now_ns.time_since_epoch()};
  }
  auto today = date::floor<date::days>(local_now);
  date::year_month_day now_ymd{today};
  auto now_tod = local_now - today;

  std::int64_t year = f.year.value_or(static_cast<int>(now_ymd.year()));
  // Checked before the year is narrowed to an int and put into date::year, which holds only this
  // range.
  if (year < -32767 || year > 32767) return std::nullopt;
  unsigned month = f.month.value_or(static_cast<unsigned>(now_ymd.month()));
  unsigned day = f.day.value_or(static_cast<unsigned>(now_ymd.day()));
  date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month}, date::day{day}};
  // Refuses dates such as 30 February or month 13, which the forms let through.
  if (!ymd.ok()) return std::nullopt;

  nanoseconds tod;
  if (f.hour) {
    // Also where the hour 99 set by day_half() is turned down.
    if (*f.hour > 23 || f.minute.value_or(0) > 59 || f.second.value_or(0) > 59) return std::nullopt;
    tod = hours(*f.hour) + minutes(f.minute.value_or(0)) + seconds(f.second.value_or(0)) + nanoseconds(f.nanos.value_or(0));
  } else {
    tod = now_tod;
  }
  date::local_time<nanoseconds> local = date::local_days{ymd} + tod;
  date::sys_time<nanoseconds> sys;
  if (f.offset_minutes) {
    // Local time minus offset gives UTC: 10:30 at +05:30 is 630 - 330 = 300 minutes, or 05:00.
    sys = date::sys_time<nanoseconds>{local.time_since_epoch() - minutes(*f.offset_minutes)};
  } else if (zone) {
    auto info = zone->get_info(date::floor<seconds>(local));
    // A clock change makes the local time ambiguous or non-existent.
    if (info.result != date::local_info::unique) return std::nullopt;
    sys = date::sys_time<nanoseconds>{local.time_since_epoch() - info.first.offset};
  } else {
    sys = date::sys_time<nanoseconds>{local.time_since_epoch()};
  }
  // Rounds down rather than toward zero, which keeps the nanoseconds from going negative before
  // 1970: half a second before the epoch is -1 second and 500000000 nanoseconds.
  auto secs = date::floor<seconds>(sys);
  return Instant{secs.time_since_epoch().count(), static_cast<std::uint32_t>((sys - secs).count())};
}

}  // namespace

// A null result means that no zone could be determined, and parse_date_filter_at() then works in
// UTC. The pointer belongs to the zone database and must not be freed.
const date::time_zone* local_time_zone() {
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      // A leading colon is allowed in TZ and is not part of the zone name.
      std::string name = tz[0] == ':' ? tz + 1 : tz;
      try {
        return date::locate_zone(name);
      } catch (const std::exception&) {
        // Not a zone name (a POSIX rule string, say): fall back to the system's.
      }
    }
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

Result<Instant> parse_date_filter_at(std::string_view text, bool utc, system_clock::time_point now,
                                     const date::time_zone* local_zone) {
  // Epoch digits already name an instant, so neither `utc` nor the local zone affects them.
  if (auto t = timestamp(text)) return *t;
  const date::time_zone* zone = utc ? nullptr : local_zone;
  static constexpr Form kForms[] = {rfc2822,        iso_like,       time_only, year_month_name_day,
                                    month_first,    day_first,      month_day_year, year_month_day,
                                    dotted,         compact,        chinese};
  for (Form form : kForms) {
    Context ctx;
    auto fields = form(text, ctx);
    // Tested before `fields`, because a form that fails on a bad zone returns nothing. "2024-01-15
    // 10:30 +25:00" therefore reports "input is out of range" instead of the general message.
    if (ctx.zone_error) return Error(fmt::format("invalid date format: {}", *ctx.zone_error));
    if (!fields) continue;
    try {
      if (auto instant = resolve(*fields, now, zone)) return *instant;
    } catch (const std::exception&) {
      // The zone database could not answer; try the next form.
    }
  }
  return Error(fmt::format("invalid date format: {} did not match any formats.", utf8_lossy(text)));
}

Result<Instant> parse_date_filter(std::string_view text, bool utc) {
  // The local zone is looked up only when it is needed, so TZ is not read when `utc` is set.
  return parse_date_filter_at(text, utc, system_clock::now(), utc ? nullptr : local_time_zone());
}

}  // namespace corvane::cli::args
