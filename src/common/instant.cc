/*
 * Converts between Unix counts, calendar dates and RFC 3339 text. Parsing reads the fields with a
 * cursor, from_civil() checks them and turns them into seconds, and from_unix() has the final say
 * on range, so an Instant made from outside values has passed its checks. Printing goes the other
 * way, through civil(). A leap second is kept as second 59 with 1000000000 or more nanoseconds,
 * and both directions rely on that form.
 */
#include "common/instant.h"

#include <fmt/format.h>

#include "common/calendar.h"

namespace corvane {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;

// C++ division truncates toward zero, so one is taken off when the signs differ and a remainder is
// left: floor_div(-1, 1000) is 0 - 1 = -1.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// The remainder with the sign of the divisor, without forming
// floor_div(a, b) * b, which can overflow when `a` is near the int64 limits.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm), on 64-bit integers so that any year we accept fits.
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0 and 1 January gives 1532 / 5 = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2000-03-01 that is 5 * 146097 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

constexpr bool is_leap_year(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1..12, as it indexes the table unchecked.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

constexpr int64_t kMinSeconds = days_from_civil(Instant::kMinYear, 1, 1) * kSecondsPerDay;
// The last second of kMaxYear, one before the next year starts.
constexpr int64_t kMaxSeconds = days_from_civil(Instant::kMaxYear + 1, 1, 1) * kSecondsPerDay - 1;

static_assert(civil_from_days(0).year == 1970);
static_assert(floor_mod(-1, 1000) == 999 && floor_mod(-1, -1000) == -1);
static_assert(floor_mod(INT64_MIN, 1000) == 192 && floor_mod(INT64_MAX, 1000) == 807);
static_assert(days_from_civil(2000, 3, 1) == 11017);

// A cursor over RFC 3339 text; every reader returns false when the text does
// not have the expected shape and leaves the reason in `error`.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits and accepts no sign, so the result is never negative. On failure
  // `out` holds only the digits read so far.
  bool digits(size_t count, int64_t& out) {
    out = 0;
    for (size_t i = 0; i < count; ++i) {
      if (pos_ >= text_.size()) return fail("premature end of input");
      char c = text_[pos_];
      if (c < '0' || c > '9') return fail("input contains invalid characters");
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }

  bool literal(char expected) {
    if (pos_ >= text_.size()) return fail("premature end of input");
    if (text_[pos_] != expected) return fail("input contains invalid characters");
    ++pos_;
    return true;
  }

  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool at_end() const { return pos_ >= text_.size(); }
  // Does not check for the end; callers test at_end() or peek() first.
  char next() { return text_[pos_++]; }
  void skip_spaces() {
    while (peek(' ')) ++pos_;
  }
  // Only the text is folded to upper case, so `word` must be given in upper case.
  bool starts_with_ci(std::string_view word) const {
    if (text_.size() - pos_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = text_[pos_ + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    return true;
  }
  void advance(size_t n) { pos_ += n; }

  bool fail(std::string message) {
    // The first failure is kept, since it names the real cause.
    if (error.empty()) error = std::move(message);
    return false;
  }

  std::string error;

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Instant> Instant::from_unix_millis(int64_t millis) {
  const int64_t seconds = floor_div(millis, 1000);
  // The floored pair keeps the remainder at 0..999: -1 becomes second -1 and 999 milliseconds,
  // which is 999000000 nanoseconds.
  const int64_t rem = floor_mod(millis, 1000);
  return from_unix(seconds, rem * 1000000);
}

std::optional<Instant> Instant::from_unix(int64_t seconds, int64_t nanos) {
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  if (nanos < 0 || nanos >= 2 * kNanosPerSecond) return std::nullopt;
  // floor_mod keeps this right before 1970 too: second -1 is 23:59:59 and gives 59.
  if (nanos >= kNanosPerSecond && floor_mod(seconds, 60) != 59) return std::nullopt;
  return Instant(seconds, static_cast<uint32_t>(nanos));
}

std::optional<Instant> Instant::from_civil(const CivilTime& c) {
  if (c.year < kMinYear || c.year > kMaxYear) return std::nullopt;
  // The month is tested before days_in_month() uses it as an index.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
  if (c.hour > 23 || c.minute > 59 || c.second > 60 || c.nanosecond >= kNanosPerSecond) return std::nullopt;
  // A leap second is held as the 59th second with the nanoseconds carried past one second.
  const bool leap = c.second == 60;
  const int64_t seconds = days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 +
                          c.minute * 60 + (leap ? 59 : c.second);
  return from_unix(seconds, c.nanosecond + (leap ? kNanosPerSecond : 0));
}

Result<Instant, std::string> Instant::parse_rfc3339(std::string_view text) {
  Rfc3339Reader r(text);
  int64_t year, month, day, hour, minute, second;
  if (!(r.digits(4, year) && r.literal('-') && r.digits(2, month) && r.literal('-') && r.digits(2, day)))
    return unexpected(r.error);
  // next() needs a character to be there.
  if (r.at_end()) return unexpected(std::string("premature end of input"));
  const char sep = r.next();
  if (sep != 'T' && sep != 't' && sep != ' ') return unexpected(std::string("input contains invalid characters"));
  if (!(r.digits(2, hour) && r.literal(':') && r.digits(2, minute) && r.literal(':') && r.digits(2, second)))
    return unexpected(r.error);

  int64_t nanos = 0;
  if (r.peek('.')) {
    r.advance(1);
    // Each digit is worth a tenth of the one before: ".25" adds 2 * 100000000 and 5 * 10000000,
    // giving 250000000.
    int64_t scale = kNanosPerSecond;
    size_t count = 0;
    while (r.peek_digit()) {
      int64_t digit;
      (void)r.digits(1, digit);
      // Digits past the ninth are below our resolution and are dropped.
      if (scale > 1) {
        scale /= 10;
        nanos += digit * scale;
      }
      ++count;
    }
    // A point must be followed by at least one digit.
    if (count == 0) return unexpected(r.at_end() ? std::string("premature end of input")
                                                 : std::string("input contains invalid characters"));
  }

  r.skip_spaces();
  int64_t offset_seconds = 0;
  // A time without a zone is refused, as it would not fix a point in time.
  if (r.at_end()) return unexpected(std::string("premature end of input"));
  if (r.peek('Z') || r.peek('z')) {
    r.advance(1);
  } else if (r.starts_with_ci("UTC")) {
    r.advance(3);
  } else if (r.peek('+') || r.peek('-')) {
    const bool negative = r.next() == '-';
    int64_t oh, om;
    if (!r.digits(2, oh)) return unexpected(r.error);
    if (r.peek(':')) r.advance(1);
    if (!r.digits(2, om)) return unexpected(r.error);
    if (oh > 23 || om > 59) return unexpected(std::string("input is out of range"));
    offset_seconds = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return unexpected(std::string("input contains invalid characters"));
  }
  r.skip_spaces();
  if (!r.at_end()) return unexpected(std::string("trailing input"));

  // The casts lose nothing: each field was read as at most two digits and the fraction stays below
  // 1000000000.
  auto local = from_civil(CivilTime{year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                    static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                    static_cast<unsigned>(second), static_cast<uint32_t>(nanos)});
  if (!local) return unexpected(std::string("input is out of range"));
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00 at +02:00 becomes 10:00.
  // Offsets are whole minutes, so a leap second stays on a 59th second and still passes
  // from_unix().
  auto utc = from_unix(local->seconds_ - offset_seconds, local->nanos_);
  if (!utc) return unexpected(std::string("input is out of range"));
  return *utc;
}

CivilTime Instant::civil() const {
  // Flooring keeps the second of the day in 0..86399 before 1970: second -1 is day -1, second
  // 86399, or 23:59:59.
  const int64_t days = floor_div(seconds_, kSecondsPerDay);
  const int64_t sod = seconds_ - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  CivilTime c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod / 60 % 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanosecond = nanos_;
  // Undoes the carry made in from_civil(), so 59 with 1500000000 nanoseconds reads as 60.5
  // seconds.
  if (nanos_ >= kNanosPerSecond) {
    c.second = 60;
    c.nanosecond = static_cast<uint32_t>(nanos_ - kNanosPerSecond);
  }
  return c;
}

std::string Instant::to_rfc3339() const {
  const CivilTime c = civil();
  std::string out;
  // The sign is written apart from the digits so that it does not use up the padding: -5 prints as
  // -0005. parse_rfc3339() takes four bare digits and does not read signed years back.
  if (c.year >= 0 && c.year <= 9999)
    out = fmt::format("{:04}", c.year);
  else
    out = fmt::format("{}{:04}", c.year < 0 ? '-' : '+', c.year < 0 ? -c.year : c.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  if (c.nanosecond != 0) {
    // The shortest exact form is tried first: 500000000 prints as .500, 250000 as .000250 and 1500
    // as .000001500.
    if (c.nanosecond % 1000000 == 0)
      out += fmt::format(".{:03}", c.nanosecond / 1000000);
    else if (c.nanosecond % 1000 == 0)
      out += fmt::format(".{:06}", c.nanosecond / 1000);
    else
      out += fmt::format(".{:09}", c.nanosecond);
  }
  out += 'Z';
  return out;
}

}  // namespace corvane
