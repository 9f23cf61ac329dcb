// SPDX-License-Identifier: MIT
#include "driver/corvane.h"

int main(int argc, char** argv) {
    return CorvaneMain(argc, argv);
}
