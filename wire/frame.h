// Frame layout: the length prefix, the 16-byte request and response headers and the
// two fixed frames that travel unanswered.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxFrameLength = 65535;
constexpr size_t kAckInterval = 8192;  // an AckFrame is due at every multiple of this count
constexpr uint16_t kNoArea = 0xFFFF;
constexpr uint16_t kNoClient = 0xFFFF;

constexpr std::array<uint8_t, 4> AckFrame{0x00, 0x04, 0x00, 0x00};
constexpr std::array<uint8_t, 2> KeepAliveFrame{0x00, 0x02};

// Where a frame's length word stands: big-endian as on the wire, or little-endian as a
// received frame holds it once the receive is done.
enum class LengthOrder {
    Wire,
    Host
};

struct RequestHeader {
    uint16_t frameLength = 0;
    uint16_t requestCode = 0;
    uint16_t clientId = kNoClient;
    uint16_t areaIndex = kNoArea;
    uint16_t requestFlags = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    uint16_t param3 = 0;
};

struct ResponseHeader {
    uint16_t frameLength = 0;
    uint16_t responseCode = 0;
    uint16_t clientId = 0;
    uint16_t reserved = 0;
    uint16_t responseFlags = 0;
    uint16_t result = 0;
    uint16_t param2 = 0;
    uint16_t param3 = 0;
};

uint16_t ReadFrameLength(const uint8_t* frame, LengthOrder order);
void WriteFrameLength(uint8_t* frame, uint16_t length, LengthOrder order);

void EncodeRequestHeader(const RequestHeader& h, uint8_t* out, LengthOrder order = LengthOrder::Wire);
RequestHeader DecodeRequestHeader(const uint8_t* in, LengthOrder order = LengthOrder::Wire);
void EncodeResponseHeader(const ResponseHeader& h, uint8_t* out, LengthOrder order = LengthOrder::Wire);
ResponseHeader DecodeResponseHeader(const uint8_t* in, LengthOrder order = LengthOrder::Wire);

// The frame at the start of a receive buffer: its first frameLength bytes, never more than
// the buffer holds. Parse answers through this view so that no field is read past the frame.
std::span<const uint8_t> FrameView(std::span<const uint8_t> buffer, LengthOrder order);

// True when, with `received` bytes of a frame of `frameLength` in hand, the receiver must
// send an AckFrame before it reads on.
bool AckDue(size_t received, size_t frameLength);

}  // namespace kel
