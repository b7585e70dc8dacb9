#include "cli/args/date_filter.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cli::args {
namespace {

using namespace std::chrono;
using namespace date::literals;

// 2024-06-20T08:09:10.5Z: the current time every case is read against.
const system_clock::time_point kNow =
    date::sys_days{date::year{2024} / date::June / 20} + hours(8) + minutes(9) + seconds(10) + milliseconds(500);

std::int64_t epoch(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  auto t = date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours(hh) + minutes(mm) + seconds(ss);
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

struct Case {
  std::string text;
  std::int64_t seconds;
  std::uint32_t nanos = 0;
};

TEST(DateFilter, FormsReadInUtc) {
  const std::int64_t k1030 = epoch(2024, 1, 15, 10, 30);
  const std::vector<Case> cases = {
      {"1705314600", k1030},
      {"1705314600123", k1030, 123'000'000},
      {"1705314600123456789", k1030, 123'456'789},
      {"Mon, 15 Jan 2024 10:30:00 +0000", k1030},
      {"15 Jan 2024 10:30:00 GMT", k1030},
      {"15 Jan 2024 12:30:00 +0200", k1030},
      {"2024-01-15T10:30:00Z", k1030},
      {"2024-01-15t10:30:00.25z", k1030, 250'000'000},
      {"2024-01-15T12:30:00+02:00", k1030},
      {"2024-01-15 10:30:00", k1030},
      {"2024-01-15 10:30", k1030},
      {"2024-01-15 10:30:00.5", k1030, 500'000'000},
      {"2024-01-15 05:30:00-05", k1030},
      {"2024-01-15 05:30-0500", k1030},
      {"2024-01-15 10:30:00 am", k1030},
      {"2024-01-15 10:30pm", epoch(2024, 1, 15, 22, 30)},
      {"2024-01-15 12:30 AM", epoch(2024, 1, 15, 0, 30)},
      {"2024-01-15 05:30:00 EST", k1030},
      {"2024-01-15 02:30 pst", k1030},
      {"2024-01-15 10:30 CET", k1030},  // other letter names read as UTC
      {"2024-01-15", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"2024-01-15 +01:00", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"10:30", epoch(2024, 6, 20, 10, 30)},
      {"10:30:15 pm", epoch(2024, 6, 20, 22, 30, 15)},
      {"3:04 pm EDT", epoch(2024, 6, 20, 19, 4)},
      {"2024-Jan-15", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"2024-january-15", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"Jan 15 at 10:30 am", epoch(2024, 1, 15, 10, 30)},
      {"Jan 15 10:30:00", k1030},
      {"January 15, 2024, 10:30 am", k1030},
      {"Jan. 15, 2024 10:30:00", k1030},
      {"January 15 2024 at 05:30:00 EST", k1030},
      {"January 15, 2024", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"Jan 15, 24", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"15 January 2024 10:30:00", k1030},
      {"15 Jan 2024, 10:30", k1030},
      {"15 Jan 24", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"01/02/2024", epoch(2024, 1, 2, 8, 9, 10), 500'000'000},
      {"1/15/24 10:30 am", k1030},
      {"1/15/2024 10:30:00.1", k1030, 100'000'000},
      {"2024/1/15", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"2024/01/15 10:30 pm", epoch(2024, 1, 15, 22, 30)},
      {"1.15.24", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"1.15.2024", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"2024.1.15", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
      {"240115 10:30:00", k1030},
      {"2024年01月15日10时30分00秒", k1030},
      {"2024年01月15日", epoch(2024, 1, 15, 8, 9, 10), 500'000'000},
  };
  for (const auto& c : cases) {
    auto r = parse_date_filter_at(c.text, true, kNow, nullptr);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->seconds, c.seconds) << c.text;
    EXPECT_EQ(r->nanos, c.nanos) << c.text;
  }
}

TEST(DateFilter, LocalZoneAppliesOnlyWithoutZoneOrUtc) {
  const date::time_zone* ny = date::locate_zone("America/New_York");
  const std::int64_t k1030 = epoch(2024, 1, 15, 10, 30);
  // Read in New York (UTC-5 in January) unless the text or the flag says otherwise.
  EXPECT_EQ(parse_date_filter_at("2024-01-15 10:30:00", false, kNow, ny)->seconds, k1030 + 5 * 3600);
  EXPECT_EQ(parse_date_filter_at("2024-01-15 10:30:00", true, kNow, ny)->seconds, k1030);
  EXPECT_EQ(parse_date_filter_at("2024-01-15T10:30:00Z", false, kNow, ny)->seconds, k1030);
  EXPECT_EQ(parse_date_filter_at("1705314600", false, kNow, ny)->seconds, k1030);
  // A date alone takes the current time of day in that zone (04:09:10 EDT), not midnight.
  EXPECT_EQ(parse_date_filter_at("2024-01-15", false, kNow, ny)->seconds, epoch(2024, 1, 15, 4 + 5, 9, 10));
  // Local times that a clock change skips or repeats name no single instant.
  for (const char* text : {"2024-03-10 02:30:00", "2024-11-03 01:30:00"}) {
    auto r = parse_date_filter_at(text, false, kNow, ny);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), std::string("invalid date format: ") + text + " did not match any formats.");
  }
}

TEST(DateFilter, Refusals) {
  struct Refusal {
    std::string text;
    std::string message;
  };
  const std::vector<Refusal> cases = {
      {"yesterday", "invalid date format: yesterday did not match any formats."},
      {"", "invalid date format:  did not match any formats."},
      {"12345", "invalid date format: 12345 did not match any formats."},
      {"123456789012", "invalid date format: 123456789012 did not match any formats."},
      // Nineteen digits beyond the 64-bit range are no timestamp; they do not wrap.
      {"9999999999999999999", "invalid date format: 9999999999999999999 did not match any formats."},
      {"99999999999999999999999999", "invalid date format: 99999999999999999999999999 did not match any formats."},
      {"2024-02-30", "invalid date format: 2024-02-30 did not match any formats."},
      {"2024-01-15 25:00", "invalid date format: 2024-01-15 25:00 did not match any formats."},
      {"2024-01-15 13:00 pm", "invalid date format: 2024-01-15 13:00 pm did not match any formats."},
      {" 2024-01-15", "invalid date format:  2024-01-15 did not match any formats."},
      {"2024-01-15 10:30:00 +25:00", "invalid date format: input is out of range"},
      {"2024-01-15 10:30:00 +05:3x", "invalid date format: input contains invalid characters"},
      {"2024-01-15 10:30:00+1", "invalid date format: premature end of input"},
      {"\xff", "invalid date format: \xEF\xBF\xBD did not match any formats."},
  };
  for (const auto& c : cases) {
    auto r = parse_date_filter_at(c.text, true, kNow, nullptr);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(DateFilter, LocalZoneFollowsTz) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  const date::time_zone* zone = local_time_zone();
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->name(), "Asia/Tokyo");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace corvane::cli::args
