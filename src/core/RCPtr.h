// SPDX-License-Identifier: MIT
// Intrusive reference counting: every block of the image and the image
// writer derive from RefCounted and are only ever held through RCPtr.
#pragma once

#include "core/Check.h"

#include <cstdint>

class RefCounted {
public:
    RefCounted() : fRefCount(0) {}
    virtual ~RefCounted() {}

    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void AddRef() { ++fRefCount; }

    // Destroys the object when the last reference goes. A count that has
    // already dropped below zero destroys nothing a second time.
    void Release() {
        if (--fRefCount == 0) {
            delete this;
        }
    }

    int32_t GetRefCount() const { return fRefCount; }

private:
    int32_t fRefCount;
};

template <class T> class RCPtr {
public:
    RCPtr(T* p = nullptr) : pointee(p) { Acquire(); }
    RCPtr(const RCPtr& other) : pointee(other.pointee) { Acquire(); }

    // Up-cast: an RCPtr<Derived> shares its object with an RCPtr<Base>.
    template <class U> RCPtr(const RCPtr<U>& other) : pointee(other.Get()) { Acquire(); }

    ~RCPtr() { Drop(); }

    RCPtr& operator=(T* p) {
        Assign(p);
        return *this;
    }
    RCPtr& operator=(const RCPtr& other) {
        Assign(other.pointee);
        return *this;
    }
    template <class U> RCPtr& operator=(const RCPtr<U>& other) {
        Assign(other.Get());
        return *this;
    }

    // Down-cast without a type test: the caller has made sure of the type.
    template <class U> static RCPtr DownCast(const RCPtr<U>& other) {
        return RCPtr(static_cast<T*>(other.Get()));
    }

    void Reset() {
        Drop();
        pointee = nullptr;
    }

    bool IsNull() const { return pointee == nullptr; }
    bool IsNotNull() const { return pointee != nullptr; }

    T* operator->() const {
        // The check reports its text exactly as written here.
        // clang-format off
        assert(pointee && pointee->GetRefCount()>=0);
        // clang-format on
        return pointee;
    }
    T& operator*() const { return *operator->(); }

    // The raw pointer, unchecked; for comparisons and conversions.
    T* Get() const { return pointee; }

private:
    void Acquire() {
        if (pointee) {
            pointee->AddRef();
        }
    }
    void Drop() {
        if (pointee) {
            pointee->Release();
        }
    }
    void Assign(T* p) {
        if (p == pointee) {
            return;
        }
        Drop();
        pointee = p;
        Acquire();
    }

    T* pointee;
};
