// SPDX-License-Identifier: MIT
// NonCopyable: the base of a class that owns an open file or another thing
// of the system that a copy would give back twice.
#pragma once

class NonCopyable {
public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};
