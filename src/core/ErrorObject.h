// SPDX-License-Identifier: MIT
// Error values for failures that input and files can cause. They are thrown
// by value and caught by reference to ErrorObject; the subclasses differ only
// in the prefix of their message.
#pragma once

#include <string>

class ErrorObject {
public:
    ErrorObject() = default;
    explicit ErrorObject(const char* message) { SetMessage(message); }
    ErrorObject(const ErrorObject&) = default;
    ErrorObject& operator=(const ErrorObject&) = default;
    virtual ~ErrorObject() = default;

    // The message, or "unknown error" when the object carries none.
    const char* GetMessage() const;

protected:
    void SetMessage(const char* text);
    // prefix followed by text; a null part counts as empty, both null
    // leaves the object without a message.
    void SetMessage(const char* prefix, const char* text);

private:
    bool fHasMessage = false;
    std::string fMessage;
};

class FileOpenError : public ErrorObject {
public:
    explicit FileOpenError(const char* fileName) { SetMessage("error opening ", fileName); }
};

// An input that cannot be opened because the run itself has no descriptor
// left and none of its own files open to give back: the limit of open files
// is too low for it to run. It ends the run wherever it arises.
class DescriptorLimitError : public ErrorObject {
public:
    explicit DescriptorLimitError(const char* fileName);
};

class FileReadError : public ErrorObject {
public:
    explicit FileReadError(const char* fileName) { SetMessage("error reading ", fileName); }
};

class FileCreateError : public ErrorObject {
public:
    explicit FileCreateError(const char* fileName) { SetMessage("error creating ", fileName); }
};

class FileWriteError : public ErrorObject {
public:
    explicit FileWriteError(const char* fileName) { SetMessage("error writing ", fileName); }
};
