#pragma once

#include <chrono>

namespace dovra::test {

// The UTC instant of a calendar date and time of day.
inline std::chrono::system_clock::time_point instant(int year, unsigned month, unsigned day,
                                                     int hour, int minute, int second,
                                                     int millisecond) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute} + seconds{second} + milliseconds{millisecond};
}

}  // namespace dovra::test
