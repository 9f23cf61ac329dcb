// SPDX-License-Identifier: MIT
// The core objects: reference counting, error objects, internal checks and
// the checked Write of the block base.

#include "TestSupport.h"

#include "core/CDBlock.h"
#include "core/Check.h"
#include "core/ErrorObject.h"
#include "core/RCPtr.h"
#include "output/ImageWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// abort() ends a process with SIGABRT on POSIX systems and with exit code 3
// on Windows.
#if defined(_WIN32)
const ::testing::ExitedWithCode kAborted(3);
#else
const ::testing::KilledBySignal kAborted(SIGABRT);
#endif

// ---------------------------------------------------------------------------
// Reference counting

// Logs its destruction. `watch`, when set, is another probe whose count is
// recorded at that moment, to tell in which order an assignment works.
struct Probe : RefCounted {
    explicit Probe(std::vector<std::string>* log, std::string name = "")
        : fLog(log), fName(std::move(name)) {}
    // Runs when the last reference goes. It reads the count of `watch` at that moment, so the
    // watched probe must still be alive then.
    ~Probe() override {
        std::string entry = "destroyed " + fName;
        if (watch) {
            entry += " while other count " + std::to_string(watch->GetRefCount());
        }
        fLog->push_back(entry);
    }
    // Owned by the test and written by the destructor, so the log must outlive the probe. The
    // tests declare it before their pointers, which are therefore destroyed first.
    std::vector<std::string>* fLog;
    std::string fName;
    // A plain pointer that adds no reference, so watching a probe does not change the count that
    // gets reported.
    Probe* watch = nullptr;
};

// Inherits the constructors and adds a value that can only be read through the derived type, which
// the down cast test uses.
struct DerivedProbe : Probe {
    using Probe::Probe;
    int fValue = 42;
};

TEST(RCPtrTest, CountsFollowTheHolders) {
    std::vector<std::string> log;
    RCPtr<Probe> first(new Probe(&log));
    EXPECT_EQ(first->GetRefCount(), 1);
    {
        RCPtr<Probe> copy(first);
        // One reference for `first` and one for `copy`. The closing brace destroys `copy` and
        // takes the count back to 1 without touching the probe.
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_EQ(copy.Get(), first.Get());
    }
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_TRUE(log.empty());
    first = nullptr;
    // The probe was made without a name, so its entry ends in the blank after "destroyed".
    EXPECT_EQ(log, std::vector<std::string>{"destroyed "});
}

TEST(RCPtrTest, AFreshObjectIsOwnedByNobody) {
    std::vector<std::string> log;
    Probe* raw = new Probe(&log);
    // Construction gives no reference. The first RCPtr raises the count from 0 to 1, so a sole
    // holder ends up with 1 and not 2.
    EXPECT_EQ(raw->GetRefCount(), 0);
    RCPtr<Probe> holder(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
}

TEST(RCPtrTest, NullAndNotNull) {
    std::vector<std::string> log;
    RCPtr<Probe> byDefault;
    RCPtr<Probe> fromNull(nullptr);
    RCPtr<Probe> full(new Probe(&log));
    EXPECT_TRUE(byDefault.IsNull());
    EXPECT_FALSE(byDefault.IsNotNull());
    EXPECT_TRUE(fromNull.IsNull());
    EXPECT_FALSE(fromNull.IsNotNull());
    EXPECT_FALSE(full.IsNull());
    EXPECT_TRUE(full.IsNotNull());
    // Copying, assigning and destroying null pointers needs no object.
    RCPtr<Probe> copyOfNull(fromNull);
    copyOfNull = byDefault;
    EXPECT_TRUE(copyOfNull.IsNull());
}

// The count is 1 during the first two assignments. An assignment that released the old object
// without noticing that it is also the new one would drop the count to 0 and destroy the probe in
// use; the empty log at the end rules that out.
TEST(RCPtrTest, AssigningTheHeldObjectAgainChangesNothing) {
    std::vector<std::string> log;
    RCPtr<Probe> only(new Probe(&log));
    // Names the same RCPtr, so the assignment below gets its own target as its source.
    RCPtr<Probe>& alias = only;
    only = alias; // self-assignment
    EXPECT_EQ(only->GetRefCount(), 1);
    only = only.Get(); // the same object as a plain pointer
    EXPECT_EQ(only->GetRefCount(), 1);
    RCPtr<Probe> second(only);
    only = second; // another holder of the same object
    // `only` and `second` each hold one reference, and the assignment between them leaves that sum
    // as it was.
    EXPECT_EQ(only->GetRefCount(), 2);
    EXPECT_TRUE(log.empty());
}

// Assigning a different object to the only holder of an object destroys the
// old one before the new one gains its reference, whatever form the new
// object comes in.
TEST(RCPtrTest, AssignmentReleasesTheOldObjectFirst) {
    enum class Form { Pointer, SameType, DerivedType };
    struct Case {
        Form form;
        const char* expected; // the new object's count seen by the old one's destructor
    };
    // With a plain pointer nobody holds the new probe yet, so the old one's destructor sees 0. In
    // the other two forms the source RCPtr already holds it, which makes 1. Had the target taken
    // its reference first, the numbers would be 1 and 2.
    const Case cases[] = {
        {Form::Pointer, "destroyed old while other count 0"},
        {Form::SameType, "destroyed old while other count 1"},
        {Form::DerivedType, "destroyed old while other count 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        std::vector<std::string> log;
        RCPtr<Probe> target(new Probe(&log, "old"));
        DerivedProbe* fresh = new DerivedProbe(&log, "new");
        // The old probe watches the new one, which must exist before the assignment and survive
        // it. Without this the log entry would carry no count.
        target->watch = fresh;
        // The source holders are declared outside the switch so that they still hold their
        // reference when the count is checked after it.
        RCPtr<Probe> sameType;
        RCPtr<DerivedProbe> derivedType;
        switch (c.form) {
        case Form::Pointer:
            target = fresh;
            break;
        case Form::SameType:
            sameType = fresh;
            target = sameType;
            break;
        case Form::DerivedType:
            derivedType = fresh;
            target = derivedType;
            break;
        }
        EXPECT_EQ(log, std::vector<std::string>{c.expected});
        EXPECT_EQ(target.Get(), fresh);
        // After a pointer assignment the target is the only holder. In the other forms the source
        // RCPtr counts as well, which gives 2.
        EXPECT_EQ(fresh->GetRefCount(), c.form == Form::Pointer ? 1 : 2);
    }
}

TEST(RCPtrTest, AssigningNullReleases) {
    std::vector<std::string> log;
    RCPtr<Probe> p(new Probe(&log));
    p = nullptr;
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(log.size(), 1u);
}

TEST(RCPtrTest, Reset) {
    std::vector<std::string> log;
    RCPtr<Probe> null;
    // Resetting an empty pointer must neither fail nor change it.
    null.Reset();
    EXPECT_TRUE(null.IsNull());

    RCPtr<Probe> a(new Probe(&log, "a"));
    RCPtr<Probe> b(a);
    b.Reset();
    EXPECT_TRUE(b.IsNull());
    // Only the reference of `b` was given up, so the object lives on with the one held by `a`.
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_TRUE(log.empty());

    a.Reset();
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(log, std::vector<std::string>{"destroyed a"});
    a.Reset(); // nothing left to release
    EXPECT_EQ(log.size(), 1u);
}

TEST(RCPtrTest, DerivedPointerSharesTheObject) {
    std::vector<std::string> log;
    RCPtr<DerivedProbe> derived(new DerivedProbe(&log));
    RCPtr<Probe> constructed(derived);
    RCPtr<Probe> assigned;
    assigned = derived;
    EXPECT_EQ(constructed.Get(), derived.Get());
    EXPECT_EQ(assigned.Get(), derived.Get());
    // One reference each for `derived`, `constructed` and `assigned`: the count sits in the
    // object, so holders of the base type and of the derived type share it.
    EXPECT_EQ(derived->GetRefCount(), 3);
    // The derived holder goes first, so the last release comes through a pointer to the base type.
    // The virtual destructor lets that release destroy the whole DerivedProbe.
    derived.Reset();
    constructed.Reset();
    EXPECT_TRUE(log.empty());
    assigned.Reset();
    EXPECT_EQ(log.size(), 1u);
}

TEST(RCPtrTest, DownCastAddsAReference) {
    std::vector<std::string> log;
    RCPtr<Probe> base(new DerivedProbe(&log));
    // The object really is a DerivedProbe, which makes the cast valid. The result is a second
    // holder beside `base`, hence the count of 2 and the 1 that remains after `base` is reset.
    RCPtr<DerivedProbe> derived = RCPtr<DerivedProbe>::DownCast(base);
    EXPECT_EQ(derived.Get(), base.Get());
    EXPECT_EQ(base->GetRefCount(), 2);
    EXPECT_EQ(derived->fValue, 42);
    base.Reset();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(derived->GetRefCount(), 1);

    RCPtr<Probe> null;
    // Casting a null pointer gives a null pointer and needs no object.
    EXPECT_TRUE(RCPtr<DerivedProbe>::DownCast(null).IsNull());
}

TEST(RCPtrTest, ContainersHoldOneReferencePerElement) {
    std::vector<std::string> log;
    RCPtr<Probe> original(new Probe(&log, "shared"));
    // A plain pointer for reading the count once `original` has been reset. It may be used only
    // while the list or a slot still holds the probe.
    Probe* object = original.Get();
    std::vector<RCPtr<Probe>> list;
    RCPtr<Probe> slots[4];
    // The vector may move its elements to new storage as it grows. Whatever references come and go
    // meanwhile, one per element must be left.
    for (int i = 0; i < 3; ++i) {
        list.push_back(original);
    }
    slots[1] = original;
    slots[3] = original;
    original.Reset();
    // Three elements in the list plus slots 1 and 3 make 5; `original` no longer counts.
    EXPECT_EQ(object->GetRefCount(), 5);

    // Erasing the first element shifts the two behind it down by assignment between holders of the
    // same object, and the net effect must be exactly one reference less.
    list.erase(list.begin());
    EXPECT_EQ(object->GetRefCount(), 4);
    list.clear();
    slots[1].Reset();
    // Clearing the two remaining elements takes the count from 4 to 2, and resetting slot 1 takes
    // it to 1. Slot 3 is now the last holder.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_TRUE(log.empty());
    slots[3] = nullptr;
    EXPECT_EQ(log, std::vector<std::string>{"destroyed shared"});
}

TEST(RCPtrTest, ACountBelowZeroDestroysNothing) {
    std::vector<std::string> log;
    Probe* raw = new Probe(&log);
    // Released without ever being held, so the count goes from 0 to -1. Only a release that lands
    // on exactly 0 destroys the object, and the two AddRef calls below bring the count to 1 so
    // that the next one does.
    raw->Release();
    EXPECT_EQ(raw->GetRefCount(), -1);
    EXPECT_TRUE(log.empty());
    raw->AddRef();
    raw->AddRef();
    raw->Release(); // reaches 0 again: now the object goes
    EXPECT_EQ(log.size(), 1u);
}

TEST(RCPtrDeathTest, DereferencingANullPointerStops) {
    // In this style the child process starts the test program anew and runs this test from its
    // beginning up to the death statement, instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A regular expression searched for in the error output, which is why the parentheses of the
    // failed condition are escaped.
    const char* const kCheck = "pointee && pointee->GetRefCount\\(\\)>=0";
    EXPECT_EXIT(
        {
            RCPtr<Probe> null;
            null->watch = nullptr;
        },
        kAborted, kCheck);
    // An object whose count has gone negative is refused just the same.
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            Probe* raw = new Probe(&log);
            raw->Release();
            raw->Release();
            RCPtr<Probe> broken(raw); // count -1
            broken->watch = nullptr;
        },
        kAborted, kCheck);
}

// ---------------------------------------------------------------------------
// Error objects

TEST(ErrorObjectTest, Messages) {
    // `actual` is a std::string, so the message is copied out while the temporary error object
    // still exists, and the comparison below is one of text and not of addresses.
    struct Case {
        std::string actual;
        const char* expected;
    };
    // A missing message and an empty one differ: no argument or a null pointer gives "unknown
    // error", while "" stays empty.
    const Case cases[] = {
        {ErrorObject().GetMessage(), "unknown error"},
        {ErrorObject(nullptr).GetMessage(), "unknown error"},
        {ErrorObject("").GetMessage(), ""},
        {ErrorObject("not an ATR-Image").GetMessage(), "not an ATR-Image"},
        {FileOpenError("games\\game.atr").GetMessage(), "error opening games\\game.atr"},
        {FileReadError("a.atr").GetMessage(), "error reading a.atr"},
        {FileCreateError("cd.img.000").GetMessage(), "error creating cd.img.000"},
        {FileWriteError("/dev/full").GetMessage(), "error writing /dev/full"},
        // A null name leaves the prefix alone, with its blank.
        {FileOpenError(nullptr).GetMessage(), "error opening "},
        {FileReadError(nullptr).GetMessage(), "error reading "},
        {FileCreateError(nullptr).GetMessage(), "error creating "},
        {FileWriteError(nullptr).GetMessage(), "error writing "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ErrorObjectTest, ACopyOwnsItsMessage) {
    auto original = std::make_unique<FileReadError>("disk.atr");
    FileReadError copy(*original);
    auto plain = std::make_unique<ErrorObject>("image too large");
    ErrorObject plainCopy(*plain);
    auto empty = std::make_unique<ErrorObject>();
    ErrorObject emptyCopy(*empty);
    // The originals are destroyed before the copies are read. A copy that merely shared the
    // message buffer would now point to freed memory. The three pairs cover a subclass, a plain
    // text and an object made without a message.
    original.reset();
    plain.reset();
    empty.reset();
    EXPECT_STREQ(copy.GetMessage(), "error reading disk.atr");
    EXPECT_STREQ(plainCopy.GetMessage(), "image too large");
    EXPECT_STREQ(emptyCopy.GetMessage(), "unknown error");
}

TEST(ErrorObjectTest, AThrownErrorKeepsItsClass) {
    try {
        FileOpenError error("x.atr");
        // Throws a copy made with the type of `error`, while the local object is gone by the time
        // the handler runs. Catching by reference avoids slicing, so the dynamic_cast still finds
        // the FileOpenError.
        throw error;
    } catch (ErrorObject& caught) {
        EXPECT_STREQ(caught.GetMessage(), "error opening x.atr");
        EXPECT_NE(dynamic_cast<FileOpenError*>(&caught), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Internal checks

TEST(CheckDeathTest, AReportedCheckWritesItsLineAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CORVANE_CHECK_FAILED("invalid drive number"), kAborted,
                "Assertion failed: invalid drive number\n");
}

TEST(CheckTest, TheReportWithoutTheStop) {
    ::testing::internal::CaptureStderr();
    // This call prints and returns, so it can run in the test's own process. The comparison covers
    // the whole error output, where the death test above only searches for a match.
    ReportFailedCheck("image too large");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Assertion failed: image too large\n");
}

// ---------------------------------------------------------------------------
// Block base

// A block of a given size that writes a byte pattern. With exitIfWritten it
// ends the process normally as soon as it is asked to write: in a death test
// that turns "the block was written before the check stopped the program"
// into a failure, since the process then does not die.
class ProbeBlock : public CDBlock {
public:
    ProbeBlock(uint32_t sectors, int32_t start, bool exitIfWritten = false)
        : fExitIfWritten(exitIfWritten) {
        SetSectorCount(sectors);
        SetStartSector(start);
    }
    void WriteData(RCPtr<ImageWriter>& writer) override {
        if (fExitIfWritten) {
            // Ends the process at once with code 0, without destructors or exit handlers. That
            // never matches kAborted, so the death test fails.
            std::_Exit(0);
        }
        ++fWrites;
        uint8_t sector[512];
        for (uint32_t i = 0; i < GetSectorCount(); ++i) {
            for (int b = 0; b < 512; ++b) {
                // Each sector is filled with the low byte of its absolute number in the image: a
                // block starting at 2 fills its first sector with 2. A sector written to the wrong
                // place therefore shows in the file.
                sector[b] = static_cast<uint8_t>(GetStartSector() + i);
            }
            writer->WriteSector(sector);
        }
    }
    // Counts calls and not sectors, so a block of two sectors written once gives 1.
    int fWrites = 0;

private:
    bool fExitIfWritten;
};

TEST(CDBlockTest, ANewBlockIsNeitherImageNorSeparator) {
    RCPtr<CDBlock> block(new ProbeBlock(3, 0));
    EXPECT_FALSE(block->IsAtrFile());
    EXPECT_FALSE(block->IsSeparator());
    EXPECT_EQ(block->GetSectorCount(), 3u);
    block->SetStartSector(17);
    EXPECT_EQ(block->GetStartSector(), 17);
}

TEST(CDBlockTest, BlocksAtTheWritersPositionAreWritten) {
    TempDir dir;
    std::string image = dir / "cd.img";
    RCPtr<ProbeBlock> first(new ProbeBlock(2, 0));
    // Starts at 2 because `first` takes sectors 0 and 1. The writer stands there after the first
    // Write and at 3 after the second.
    RCPtr<ProbeBlock> second(new ProbeBlock(1, 2));
    {
        RCPtr<ImageWriter> writer(OpenImageWriter(image));
        first->Write(writer);
        second->Write(writer);
        EXPECT_EQ(writer->GetCurrentSector(), 3);
        writer->Close();
    }
    EXPECT_EQ(first->fWrites, 1);
    EXPECT_EQ(second->fWrites, 1);
    std::vector<uint8_t> expected(3 * 512);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Three sectors of 512 bytes: i / 512 gives 0, 1 and 2, the sector numbers that ProbeBlock
        // writes.
        expected[i] = static_cast<uint8_t>(i / 512);
    }
    EXPECT_EQ(ReadBytes(image), expected);
}

TEST(CDBlockDeathTest, AWriterInTheMiddleOfASectorFailsTheFirstCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // halfSectors already written, and where the block was planned. In the
    // first case the sector numbers agree; in the second they do not either,
    // and still the first check is the one that fails.
    struct Case {
        int halfSectors;
        int32_t start;
    };
    // Both counts of half sectors are odd, so the writer is left halfway through a sector; an even
    // count would end on a boundary and pass the first check.
    const Case cases[] = {{1, 0}, {3, 0}, {3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halfSectors);
        TempDir dir;
        const std::string image = dir / "cd.img";
        EXPECT_EXIT(
            {
                RCPtr<ImageWriter> writer(OpenImageWriter(image));
                for (int i = 0; i < c.halfSectors; ++i) {
                    writer->WriteHalfSector(nullptr);
                }
                RCPtr<CDBlock> block(new ProbeBlock(1, c.start, true));
                block->Write(writer);
            },
            kAborted, "Assertion failed: image writer not at sector start\n");
    }
}

TEST(CDBlockDeathTest, ABlockPlannedElsewhereFailsTheSecondCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int sectorsBefore;
        int32_t start;
    };
    // One sector later than the writer stands, one earlier, far off.
    const Case cases[] = {{0, 1}, {3, 4}, {3, 2}, {1, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TempDir dir;
        const std::string image = dir / "cd.img";
        EXPECT_EXIT(
            {
                RCPtr<ImageWriter> writer(OpenImageWriter(image));
                for (int i = 0; i < c.sectorsBefore; ++i) {
                    writer->WriteSector(nullptr);
                }
                RCPtr<CDBlock> block(new ProbeBlock(1, c.start, true));
                block->Write(writer);
            },
            kAborted, "Assertion failed: image writer not at correct sector position\n");
    }
}

} // namespace
