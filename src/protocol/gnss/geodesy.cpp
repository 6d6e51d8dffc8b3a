#include "protocol/gnss/geodesy.h"

#include <cmath>

namespace corvanel {
namespace {

constexpr double kA = 6378137.0;              // semi-major axis
constexpr double kF = 1.0 / 298.257223563;    // flattening
constexpr double kE2 = kF * (2.0 - kF);       // first eccentricity squared
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

}  // namespace

Geodetic toGeodetic(const Ecef& point) {
  // Fixed-point iteration on the latitude; from a start at the
  // spherical-earth latitude it settles far below a millimetre in a handful
  // of rounds anywhere near the earth's surface.
  const double p = std::hypot(point.x, point.y);
  Geodetic result;
  result.longitude = std::atan2(point.y, point.x) / kDegree;
  if (p < 1e-9) {
    // On the axis: a pole, whose longitude means nothing.
    const double b = kA * (1.0 - kF);
    result.longitude = 0;
    result.latitude = point.z >= 0 ? 90.0 : -90.0;
    result.height = std::fabs(point.z) - b;
    return result;
  }
  double latitude = std::atan2(point.z, p * (1.0 - kE2));
  double height = 0;
  for (int round = 0; round < 10; ++round) {
    const double sinLat = std::sin(latitude);
    const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
    const double cosLat = std::cos(latitude);
    // Near the poles cos is small; the height then comes from z instead.
    height = std::fabs(cosLat) > 1e-3 ? p / cosLat - n
                                      : point.z / sinLat - n * (1.0 - kE2);
    const double next = std::atan2(point.z, p * (1.0 - kE2 * n / (n + height)));
    const bool settled = std::fabs(next - latitude) < 1e-14;
    latitude = next;
    if (settled) break;
  }
  const double sinLat = std::sin(latitude);
  const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
  const double cosLat = std::cos(latitude);
  result.height = std::fabs(cosLat) > 1e-3 ? p / cosLat - n
                                           : point.z / sinLat - n * (1.0 - kE2);
  result.latitude = latitude / kDegree;
  return result;
}

Ecef toEcef(const Geodetic& point) {
  const double latitude = point.latitude * kDegree;
  const double longitude = point.longitude * kDegree;
  const double sinLat = std::sin(latitude);
  const double n = kA / std::sqrt(1.0 - kE2 * sinLat * sinLat);
  const double horizontal = (n + point.height) * std::cos(latitude);
  return Ecef{horizontal * std::cos(longitude), horizontal * std::sin(longitude),
              (n * (1.0 - kE2) + point.height) * sinLat};
}

double distanceKm(const Ecef& a, const Ecef& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z)) /
         1000.0;
}

}  // namespace corvanel
