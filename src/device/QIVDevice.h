// The one shape in which every event source reports to the dispatcher: a
// source code, a type code and a list of SeatChangeEventArg records. The door
// and the gate link each hold a DeviceEventHandler (`InvokeDeviceEventHandler`)
// and call it from their own event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qiv::device {

using EventArgSource = int64_t;  // who raised the event
using EventArgType = int64_t;    // what kind of event list it is
using EventArgValue = int64_t;   // the kind of a single door event

// Sources and the type each one pairs with; the dispatcher acts only on
// door/card, server/packet and client/packet.
inline constexpr EventArgSource kSourceDoor = 0;
inline constexpr EventArgSource kSourceServerGate = 3;  // packet from ServerIP or BackUpServerIP
inline constexpr EventArgSource kSourceClientGate = 4;  // packet from any other address
inline constexpr EventArgType kTypeDoorStatus = 0;
inline constexpr EventArgType kTypeDoorCard = 4;
inline constexpr EventArgType kTypeServerPacket = 10;
inline constexpr EventArgType kTypeClientPacket = 11;

// EventValue of door events; gate link events leave it 0.
inline constexpr EventArgValue kValueCardOrPass = 2;
inline constexpr EventArgValue kValueDoorStatus = 19;

// Value_ExtraInt of a door card or pass event.
inline constexpr int64_t kDirectionIn = 1;
inline constexpr int64_t kDirectionOut = 2;

struct SeatChangeEventArg {
  uint8_t ChannelAddr = 0;  // never set
  uint8_t UnitAddr = 0;     // never set
  int64_t CardNo = 0;       // never set: the door's card number travels in Value_ExtraStr
  uint8_t CMD = 0;          // gate link: the packet's command byte
  std::string DeviceGUID;   // door: the controller's device identifier
  bool IsOnline = false;    // never set
  std::vector<uint8_t> Data;  // gate link: the packet's data bytes
  std::string IPAddress;      // gate link: sender's dotted IPv4 address, no port
  EventArgValue EventValue = 0;
  int64_t Value_ExtraInt = 0;  // door: direction or status byte; gate link: the packet's Const byte
  std::string Value_ExtraStr;  // door: card number text; gate link: the data bytes as text

  friend bool operator==(const SeatChangeEventArg&, const SeatChangeEventArg&) = default;
};

// A producer empties and refills its list for every frame or packet, so the
// handler must copy whatever it keeps before it returns.
using DeviceEventHandler =
    std::function<void(EventArgSource, EventArgType, const std::vector<SeatChangeEventArg>&)>;

}  // namespace qiv::device
