#include "protocol/gnss/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvanel {
namespace {

constexpr double kA = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kB = 6356752.314245;  // WGS84 semi-minor axis
// A degree of latitude is at most 111.7 km: 1 mm is 9e-9 degrees.
constexpr double kMillimetreInDegrees = 1e-3 / 111694.0;

void expectSamePlace(const Geodetic& got, const Geodetic& want, const char* name) {
  EXPECT_NEAR(got.latitude, want.latitude, kMillimetreInDegrees) << name;
  // A degree of longitude shrinks towards the poles.
  double metresPerDegree = 111320.0 * std::cos(want.latitude * kPi / 180.0);
  if (metresPerDegree > 1.0) {
    EXPECT_NEAR(got.longitude, want.longitude, 1e-3 / metresPerDegree) << name;
  }
  EXPECT_NEAR(got.height, want.height, 1e-3) << name;
}

TEST(Geodesy, PointsWhoseCoordinatesAreKnownExactly) {
  struct Case {
    const char* name;
    Ecef ecef;
    Geodetic geodetic;
  };
  const Case cases[] = {
      {"equator, prime meridian", {kA, 0, 0}, {0, 0, 0}},
      {"equator, 90 E, 100 m up", {0, kA + 100, 0}, {0, 90, 100}},
      {"equator, 180", {-kA, 0, 0}, {0, 180, 0}},
      {"equator, 90 W, 430 m below", {0, -kA + 430, 0}, {0, -90, -430}},
      {"north pole", {0, 0, kB}, {90, 0, 0}},
      {"south pole, 2 km up", {0, 0, -kB - 2000}, {-90, 0, 2000}},
  };
  for (const Case& c : cases) {
    expectSamePlace(toGeodetic(c.ecef), c.geodetic, c.name);
    Ecef back = toEcef(c.geodetic);
    EXPECT_NEAR(back.x, c.ecef.x, 1e-3) << c.name;
    EXPECT_NEAR(back.y, c.ecef.y, 1e-3) << c.name;
    EXPECT_NEAR(back.z, c.ecef.z, 1e-3) << c.name;
  }
}

TEST(Geodesy, RoundTripWithinAMillimetre) {
  // Bases and rovers anywhere: both hemispheres, near a pole, below sea
  // level, on a mountain, in an aircraft; and a satellite's orbit.
  const Geodetic points[] = {
      {52.37, 9.73, 100},        {35.6812, 139.7671, 40},  {-33.8568, 151.2153, 5},
      {-54.8019, -68.303, 12},   {89.9999, 45, 0},         {-89.99, -120, 2800},
      {31.5, 35.5, -430},        {27.9881, 86.925, 8848},  {45, -0.0001, 12000},
      {55.1, 37.2, 20200000},    {0.0001, -179.9999, 0},
  };
  for (const Geodetic& point : points) {
    std::string name = std::to_string(point.latitude) + " " + std::to_string(point.longitude);
    expectSamePlace(toGeodetic(toEcef(point)), point, name.c_str());
  }
  // The station of RTCM's 1005 example, in ECEF, comes back to itself.
  const Ecef station{1114104.5999, -4850729.7108, 3975521.4643};
  Ecef back = toEcef(toGeodetic(station));
  EXPECT_NEAR(back.x, station.x, 1e-3);
  EXPECT_NEAR(back.y, station.y, 1e-3);
  EXPECT_NEAR(back.z, station.z, 1e-3);
}

TEST(Geodesy, DistanceIsTheStraightLine) {
  EXPECT_DOUBLE_EQ(distanceKm({1000, 2000, 3000}, {1000, 2000, 3000}), 0);
  EXPECT_NEAR(distanceKm({0, 0, 0}, {3000, 4000, 0}), 5.0, 1e-12);
  // A minute of latitude on the equator is 1.843 km.
  EXPECT_NEAR(distanceKm(toEcef({0, 0, 0}), toEcef({1.0 / 60, 0, 0})), 1.8433, 1e-3);
  // Straight up is a baseline too.
  EXPECT_NEAR(distanceKm(toEcef({48, 11, 500}), toEcef({48, 11, 2500})), 2.0, 1e-9);
}

}  // namespace
}  // namespace corvanel
