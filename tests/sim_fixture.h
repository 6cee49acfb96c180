// A driver over an in-process simulated USB library, for the driver's tests.
#pragma once

#include "sim_usb_library.h"
#include "vq5320_driver.h"

#include <gtest/gtest.h>

class DriverOnSimulator : public ::testing::Test {
protected:
    sim::SimUsbLibrary library;
    vq5320::Vq5320Driver driver{library};

    // Opens card and puts its chip into bit-bang mode, as a reset does first.
    void openAndConfigure(int card)
    {
        ASSERT_EQ(driver.VQ5320_Open(card), 0);
        ASSERT_EQ(driver.VQ5320_ConfigurePort(card), 0);
    }
};

// Two boards, cards 1 and 2.
class TwoBoardsOnSimulator : public DriverOnSimulator {
protected:
    void SetUp() override
    {
        library.addBoard("VQ5320_A", "QM000001");
        library.addBoard("VQ5320_B", "QM000002");
    }
    sim::SimBoard& board(int card) { return library.board(std::size_t(card - 1)); }
};
