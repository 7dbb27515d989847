// Which output a reading plays to.
#include <gtest/gtest.h>

#include "readaloud/output_choice.h"

namespace dorvu::readaloud {
namespace {

// Checks chooseOutput row by row, then choosableOutputs on the same three sinks. A chosen output
// wins only while it is in the connected list: bluez_sink.gone is not, so that reading goes to
// alsa_output.pci-speakers when the meeting plays there.
TEST(OutputChoiceTest, ChosenWhileConnected_ElseTheMeetingsRealOutput_ElseTheDefault) {
  struct Case {
    std::string chosen;
    std::vector<std::string> connected;
    std::optional<std::string> meetingOutput;
    std::string output;
  };
  const std::vector<std::string> sinks{"alsa_output.usb-headset", "alsa_output.pci-speakers", "dorvu_meeting_sound"};
  const Case cases[] = {
      {"alsa_output.usb-headset", sinks, std::nullopt, "alsa_output.usb-headset"},
      {"alsa_output.usb-headset", sinks, "alsa_output.pci-speakers", "alsa_output.usb-headset"},
      {"bluez_sink.gone", sinks, std::nullopt, ""},
      {"bluez_sink.gone", sinks, "alsa_output.pci-speakers", "alsa_output.pci-speakers"},
      {"", sinks, "alsa_output.pci-speakers", "alsa_output.pci-speakers"},
      {"", sinks, std::nullopt, ""},
      // Our sound never goes to the meeting's own sink, whoever names it.
      {"dorvu_meeting_sound", sinks, std::nullopt, ""},
      {"", sinks, "dorvu_meeting_sound", ""},
  };
  for (const Case& c : cases) {
    // The connected list is the same in each row, so these two values are enough to tell which row
    // failed.
    SCOPED_TRACE(c.chosen + " / " + c.meetingOutput.value_or("no meeting"));
    EXPECT_EQ(chooseOutput(c.chosen, c.connected, c.meetingOutput), c.output);
  }
  // The meeting's own sink is left out of what can be chosen; the other two keep their order.
  EXPECT_EQ(choosableOutputs(sinks), (std::vector<std::string>{"alsa_output.usb-headset", "alsa_output.pci-speakers"}));
}

}  // namespace
}  // namespace dorvu::readaloud
