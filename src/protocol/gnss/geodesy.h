// WGS84 positions: earth-centred earth-fixed coordinates and latitude,
// longitude and ellipsoidal height, and the distance between two points.
#pragma once

namespace corvanel {

struct Ecef {
  double x = 0;  // metres
  double y = 0;
  double z = 0;
};

struct Geodetic {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive, -180 to 180
  double height = 0;     // metres above the ellipsoid
};

Geodetic toGeodetic(const Ecef& point);
Ecef toEcef(const Geodetic& point);

// The straight line between two points, in kilometres: an RTK baseline.
double distanceKm(const Ecef& a, const Ecef& b);

}  // namespace corvanel
