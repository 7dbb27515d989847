/*
 * Checks the loopback port helpers against a real socket, and the hardware scan against whatever
 * machine runs the test. The scan's figures are therefore held only to loose lower bounds, apart
 * from speechModelGB, which must be exactly 1.5.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/local_hardware.h"
#include "platform/loopback_port.h"

namespace dorvu {
namespace {

TEST(LoopbackPortTest, PortHeldBySomeoneElseIsNotFree) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still zero here, so the kernel picks an unused port, and getsockname then reads
  // back which one it chose.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int held = ntohs(addr.sin_port);
  EXPECT_FALSE(isLoopbackPortFree(held));
  ::close(fd);
  // The socket never had a connection, so closing it gives the port back at once.
  EXPECT_TRUE(isLoopbackPortFree(held));

  const auto port = freeLoopbackPort();
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  EXPECT_TRUE(isLoopbackPortFree(*port));
}

TEST(LocalHardwareTest, ScanReadsThisMachine) {
  const auto here = LocalHardware::current();
  EXPECT_GT(here.totalRAMGB, 0.5);
  EXPECT_GT(here.freeDiskGB, 0.0);
  ASSERT_TRUE(here.memoryBandwidthGBps);
  EXPECT_GT(*here.memoryBandwidthGBps, 0.1);
  EXPECT_EQ(here.speechModelGB, 1.5);
  // The name is trimmed: no padding from /proc/cpuinfo's column layout survives.
  if (!here.chip.empty()) {
    EXPECT_NE(here.chip.front(), ' ');
    EXPECT_NE(here.chip.back(), ' ');
  }
}

}  // namespace
}  // namespace dorvu
