// SPDX-License-Identifier: MIT
// The entry point of corvane.
#include "driver/corvane.h"

int main(int argc, char** argv) {
    return CorvaneMain(argc, argv);
}
