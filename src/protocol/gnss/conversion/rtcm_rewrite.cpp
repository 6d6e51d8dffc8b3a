/*
 * Cuts a byte stream into CRC-checked frames and sends their payloads on as they came, converted,
 * thinned out or not at all, as rules_ says. feed() keeps an unfinished tail in pending_ and gives
 * each payload to takeFrame(). Observation messages wait in held_ until their epoch closes, when
 * flushEpoch() sets their multiple message bits anew; others leave at once through emit(). Station
 * and GLONASS channels learnt on the way serve the antenna descriptors and the legacy conversion.
 */
#include "protocol/gnss/conversion/rtcm_rewrite.h"

#include "protocol/gnss/conversion/legacy_observations.h"
#include "protocol/gnss/conversion/msm.h"
#include "protocol/gnss/rtcm.h"
#include "protocol/gnss/conversion/rtcm_bits.h"

namespace corvanel {
namespace {

constexpr unsigned char kPreamble = 0xD3;
// Arrival times jitter: a 1005 sent every 10 s may come a little early.
constexpr std::chrono::milliseconds kIntervalSlack{250};

// With an antenna configured these are dropped from the input, since sendAntenna() writes
// descriptors of its own.
bool isDescriptor(unsigned type) { return type == 1007 || type == 1008 || type == 1033; }

}  // namespace

// Having a value here also marks a type as an observation message, which takeFrame() holds until
// its epoch ends instead of sending it at once.
std::optional<std::size_t> moreFollowBit(unsigned type) {
  if (type >= 1001 && type <= 1004) return kGpsLegacyMoreFollowBit;
  if (type >= 1009 && type <= 1012) return kGlonassLegacyMoreFollowBit;
  if (msmKind(type)) return kMsmMoreFollowBit;
  return std::nullopt;
}

namespace {

// Whether a whole frame with a good CRC starts at at.
bool goodFrameAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  // Six bytes are the shortest frame, an empty payload between header and CRC. Testing that first
  // keeps the header reads below within the data.
  if (size - at < 6 || data[at] != kPreamble || (data[at + 1] & 0xFC)) return false;
  const std::size_t length = (static_cast<std::size_t>(data[at + 1] & 3u) << 8) | data[at + 2];
  if (size - at < length + 6) return false;
  const std::uint8_t* sent = data + at + 3 + length;
  return crc24q(data + at, length + 3) == (static_cast<std::uint32_t>(sent[0]) << 16 |
                                           static_cast<std::uint32_t>(sent[1]) << 8 | sent[2]);
}

}  // namespace

void RtcmRewriter::feed(std::string_view bytes, TimePoint now, std::string& out) {
  pending_.append(bytes);
  std::size_t at = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(pending_.data());
  while (at < pending_.size()) {
    if (data[at] != kPreamble) {
      ++counts_.bytesOutsideFrames;
      ++at;
      continue;
    }
    // The length is not readable yet; the preamble stays in pending_ for the next call.
    if (pending_.size() - at < 3) break;
    if (data[at + 1] & 0xFC) {
      ++counts_.bytesOutsideFrames;
      ++at;
      continue;
    }
    const std::size_t length = (static_cast<std::size_t>(data[at + 1] & 3u) << 8) | data[at + 2];
    if (pending_.size() - at < length + 6) {
      // A stray 0xD3 may claim a long frame: a good frame starting within
      // it shows it was none, and need not wait for its claimed end.
      std::size_t next = at + 1;
      while (next < pending_.size() && !goodFrameAt(data, pending_.size(), next)) ++next;
      // No good frame further on yet, so the claimed one may still be arriving: at stays on its
      // preamble and the bytes are kept.
      if (next == pending_.size()) break;
      counts_.bytesOutsideFrames += next - at;
      at = next;
      continue;
    }
    const std::uint32_t crc = crc24q(data + at, length + 3);
    const std::uint8_t* sent = data + at + 3 + length;
    if (crc != (static_cast<std::uint32_t>(sent[0]) << 16 |
                static_cast<std::uint32_t>(sent[1]) << 8 | sent[2])) {
      // Its bytes after the 0xD3 may hold the start of a real frame.
      ++counts_.crcErrors;
      ++counts_.bytesOutsideFrames;
      ++at;
      continue;
    }
    ++counts_.frames;
    // The payload is a view into pending_, so nothing may be erased or appended before the loop is
    // done.
    takeFrame(std::string_view(pending_).substr(at + 3, length), now, out);
    at += length + 6;
  }
  pending_.erase(0, at);
}

void RtcmRewriter::takeFrame(std::string_view payload, TimePoint now, std::string& out) {
  const unsigned type = rtcmMessageType(payload);
  if (type == 0) {
    ++counts_.undecodable;
    return;
  }
  // Learnt before any rule is applied, so a message that is later dropped still teaches its
  // channel.
  if (auto channel = glonassChannelOf(payload)) channels_[channel->slot] = channel->channel;
  if ((type == 1005 && payload.size() < 19) || (type == 1006 && payload.size() < 21)) {
    ++counts_.undecodable;
    return;
  }
  const std::optional<MsmKind> kind = msmKind(type);
  // Decoded even when messages pass as sent, because the station, the channels and the end of the
  // epoch are read from the result. A message that fails to decode is therefore not forwarded in
  // any mode.
  if (kind && kind->number >= 4) {
    std::optional<MsmMessage> message = decodeMsm(payload);
    if (!message) {
      ++counts_.undecodable;
      return;
    }
    station_ = message->station;
    // Only MSM5 and MSM7 carry the channel. The limits keep the index within the 25 entries and
    // leave out 15, the value for not sent; 0 to 13 become -7 to 6.
    if (message->kind.system == GnssSystem::glonass && (kind->number == 5 || kind->number == 7))
      for (const MsmSatellite& satellite : message->satellites)
        if (satellite.id <= 24 && satellite.extendedInfo <= 13)
          channels_[satellite.id] = static_cast<int>(satellite.extendedInfo) - 7;
    // Stays empty when the legacy conversion has nothing to give, as for a Galileo message; such a
    // message is not held but can still close the epoch.
    std::string converted;
    switch (rules_.messages) {
      case RewriteRules::Messages::asSent: converted = std::string(payload); break;
      case RewriteRules::Messages::msm4:
        converted = kind->number == 4 ? std::string(payload) : toMsm4_.convert(*message);
        break;
      case RewriteRules::Messages::legacy:
        if (std::optional<std::string> legacy = toLegacy_.convert(*message, channels_))
          converted = std::move(*legacy);
        break;
    }
    if (rules_.messages != RewriteRules::Messages::asSent) ++counts_.epochsConverted;
    // The epoch's last message closes it whether or not it was kept.
    const bool last = !message->moreFollow;
    if (!converted.empty()) {
      // Two of one type in a row are taken as two epochs, as when the message that should have
      // closed the first never arrived.
      if (held_.size() && rtcmMessageType(held_.back()) == rtcmMessageType(converted))
        flushEpoch(now, out);
      hold(std::move(converted), now);
    }
    if (last) flushEpoch(now, out);
    return;
  }
  // MSM1 to MSM3 have no legacy conversion here, so they are left out in that mode.
  if (kind && rules_.messages == RewriteRules::Messages::legacy) return;
  if (rules_.antenna && isDescriptor(type)) return;
  if (type == 1005 || type == 1006) station_ = stationIdOf(payload);
  if (moreFollowBit(type)) {
    // Of the legacy types only 1004 and 1012, the ones the conversion itself produces, go through
    // in this mode.
    if (rules_.messages == RewriteRules::Messages::legacy && (type < 1004 || (type > 1004 && type < 1012)))
      return;
    hold(std::string(payload), now);
    const auto bit = *moreFollowBit(type);
    const auto byte = static_cast<unsigned char>(payload[bit / 8]);
    if (!(byte & (0x80u >> (bit % 8)))) flushEpoch(now, out);
    return;
  }
  if (type == 1005 && rules_.messages == RewriteRules::Messages::legacy) {
    std::optional<std::string> with = stationPointWithHeight(payload, rules_.antennaHeight);
    return emit(*with, now, out);
  }
  emit(payload, now, out);
}

// Callers pass the type about to be sent, so after a conversion the rules see 1004 and not 1077.
// An empty keep set lets every type through. For a type with an interval, a yes also records the
// time, so ask once per message: with 10 s set, the next passes from 9.75 s on.
bool RtcmRewriter::passes(unsigned type, TimePoint now) {
  if (!rules_.keep.empty() && !rules_.keep.count(type)) return false;
  if (rules_.drop.count(type)) return false;
  auto interval = rules_.intervalSeconds.find(type);
  if (interval == rules_.intervalSeconds.end()) return true;
  auto last = lastSent_.find(type);
  if (last != lastSent_.end() &&
      now - last->second < std::chrono::seconds(interval->second) - kIntervalSlack)
    return false;
  lastSent_[type] = now;
  return true;
}

void RtcmRewriter::hold(std::string payload, TimePoint now) {
  if (passes(rtcmMessageType(payload), now)) held_.push_back(std::move(payload));
}

void RtcmRewriter::flushEpoch(TimePoint now, std::string& out) {
  // The bits are set only now because rules and conversions may have removed messages: three left
  // get 1, 1, 0, whatever they arrived with. With none left, the antenna check below still runs.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    std::string& payload = held_[i];
    setRtcmBit(payload, *moreFollowBit(rtcmMessageType(payload)), i + 1 < held_.size());
    out += rtcmFrame(payload);
  }
  held_.clear();
  if (rules_.antenna && station_ && (!lastAntenna_ || now - *lastAntenna_ >= kAntennaEvery))
    sendAntenna(now, out);
}

void RtcmRewriter::emit(std::string_view payload, TimePoint now, std::string& out) {
  const unsigned type = rtcmMessageType(payload);
  if (!passes(type, now)) return;
  out += rtcmFrame(payload);
  // A reference position that is sent takes the descriptors along at once; after other messages
  // they follow only when kAntennaEvery has passed.
  if (rules_.antenna && station_ &&
      (type == 1005 || type == 1006 || !lastAntenna_ || now - *lastAntenna_ >= kAntennaEvery))
    sendAntenna(now, out);
}

// Needs both station_ and rules_.antenna, which the two callers check. The descriptors bypass
// passes(), so keep, drop and interval rules do not touch them.
void RtcmRewriter::sendAntenna(TimePoint now, std::string& out) {
  out += rtcmFrame(antennaDescriptor(*station_, *rules_.antenna));
  if (!rules_.antenna->receiver.empty())
    out += rtcmFrame(receiverDescriptor(*station_, *rules_.antenna));
  lastAntenna_ = now;
}

}  // namespace corvanel
