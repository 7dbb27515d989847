#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dorvu::power {

// How warm the machine runs, in four steps as its thermal zones report them against their own
// trip points: below the passive trip nominal, from it fair, from the hot trip serious, from the
// critical trip critical.
enum class Thermal { Nominal, Fair, Serious, Critical };

struct PowerState {
  Thermal thermal = Thermal::Nominal;
  bool lowPower = false;              // the power profile is "power-saver"
  bool onBattery = false;             // the machine draws its power from its battery
  std::optional<int> batteryPercent;  // the internal battery's charge; none without a reading
  bool operator==(const PowerState&) const = default;
};

// Where the power state comes from; tests give their own.
class PowerSource {
 public:
  virtual ~PowerSource() = default;
  virtual PowerState current() = 0;
};

// The machine: UPower on the system bus (else /sys/class/power_supply) for the battery,
// power-profiles-daemon for the power-saver profile, /sys/class/thermal for the heat. Every read
// is quick and bounded; whatever cannot be read counts as mains power, no low-power profile,
// nominal heat.
class SystemPowerSource final : public PowerSource {
 public:
  struct Options {
    std::filesystem::path sysRoot = "/sys/class";  // holds power_supply/ and thermal/
    std::optional<std::string> busAddress;         // none: the system bus
    int timeoutMs = 300;
  };
  SystemPowerSource();
  explicit SystemPowerSource(Options options);
  ~SystemPowerSource() override;
  PowerState current() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The readings of the kernel's files alone, for machines without UPower and for tests.
struct SysfsPower {
  bool onBattery = false;
  std::optional<int> batteryPercent;
};
SysfsPower readPowerSupplies(const std::filesystem::path& powerSupplyFolder);
Thermal readThermal(const std::filesystem::path& thermalFolder);

}  // namespace dorvu::power
