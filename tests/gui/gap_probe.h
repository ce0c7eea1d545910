#pragma once
// Longest pause between the ticks of a 10 ms timer while something runs: what a user sees as a
// window that stopped painting. `onTick` runs at every tick, as a user who keeps clicking would.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace talvoris::test {

class GapProbe {
 public:
  explicit GapProbe(std::function<void()> onTick = {}) : onTick_(std::move(onTick)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    timer_.start();
  }
  // Stops the probe; returns the longest pause in ms.
  qint64 Stop() {
    Measure();
    timer_.stop();
    elapsed_ = clock_.elapsed();
    return longest_;
  }
  // How long the probe ran until Stop, in ms.
  qint64 Elapsed() const { return elapsed_; }

 private:
  void Tick() {
    Measure();
    if (onTick_) onTick_();
  }
  void Measure() {
    const qint64 now = clock_.elapsed();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  std::function<void()> onTick_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 elapsed_ = 0;
};

}  // namespace talvoris::test
