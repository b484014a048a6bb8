#pragma once

// The operating mode the command line selects.
enum OperatingModes {
    kModeNormal = 0, // web pages to the User drive
    kModeSystem = 1, // "/sys": choice of drive, compile dialog
    kModeHandOver = 2, // "/sys" image list: another program hands over an image
    kModeEmail = 3, // "/email": the e-mail configuration file
};
