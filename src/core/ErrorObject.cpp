// SPDX-License-Identifier: MIT
// The errors that input and files can cause (ErrorObject.h).
#include "core/ErrorObject.h"

const char* ErrorObject::GetMessage() const {
    return fHasMessage ? fMessage.c_str() : "unknown error";
}

void ErrorObject::SetMessage(const char* text) {
    fHasMessage = text != nullptr;
    fMessage = text ? text : "";
}

void ErrorObject::SetMessage(const char* prefix, const char* text) {
    fHasMessage = prefix != nullptr || text != nullptr;
    fMessage = std::string(prefix ? prefix : "") + (text ? text : "");
}

DescriptorLimitError::DescriptorLimitError(const char* fileName) {
#if defined(_WIN32)
    const char* hint = "";
#else
    const char* hint = " (ulimit -n)";
#endif
    SetMessage(("error opening " + std::string(fileName ? fileName : "") +
                ": too many open files; the limit of open files is too low to run" + hint)
                   .c_str());
}
