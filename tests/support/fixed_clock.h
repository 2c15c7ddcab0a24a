// tests/support/fixed_clock.h: a clock that always tells the same time.
#pragma once

#include "common/date_time.h"

namespace vorpane::test {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(Timestamp t) : t_(t) {}
  Timestamp now() const override { return t_; }

 private:
  Timestamp t_;
};

}  // namespace vorpane::test
