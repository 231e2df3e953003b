// A unit phasor turned by a fixed angle per sample, and the angle of one
// turn. The recurrence costs two products and a sum per component instead of
// a cosine and a sine per sample; it is never renormalised, so its magnitude
// drifts by rounding only (about 1e-16 per step).
#pragma once

#include <cmath>
#include <numbers>

namespace oskel {

// One full turn in radians, 6.283185307179586.
inline constexpr double TWO_PI = 2.0 * std::numbers::pi;

// x + jy, starting at 1 and advanced by e^{j step} on each call of Advance:
// x' = cos(step) x - sin(step) y, y' = cos(step) y + sin(step) x.
class Phasor {
public:
    explicit Phasor(double step) : c_(std::cos(step)), s_(std::sin(step)) {}
    void Advance() {
        const double nx = c_ * x_ - s_ * y_;
        const double ny = c_ * y_ + s_ * x_;
        x_ = nx;
        y_ = ny;
    }
    double x() const { return x_; }
    double y() const { return y_; }

private:
    double c_, s_;
    double x_ = 1.0, y_ = 0.0;
};

}  // namespace oskel
