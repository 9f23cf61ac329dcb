// SPDX-License-Identifier: MIT
// The entry point of corvane-inspect.
#include "Inspect.h"

int main(int argc, char** argv) {
    return inspect::InspectMain(argc, argv);
}
