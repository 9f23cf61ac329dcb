// SPDX-License-Identifier: MIT
#include "Inspect.h"

int main(int argc, char** argv) {
    return inspect::InspectMain(argc, argv);
}
