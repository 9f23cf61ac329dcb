// SPDX-License-Identifier: MIT
// ListGrouping: how the images of a file list fall into partition lists.
// The images fill the 96 slots of a list in file list order; the 96th image
// closes its list, and so does a "--" line after at least one image of it.
// A "--" line at the start, right after another or right after a 96th image
// closes nothing, so no partition list is ever empty.
//
// The file list phase counts the lists by this rule, and the plan places
// every image by it, each on its own: the plan then checks that its count
// of lists is the one the file list phase handed it.
#pragma once

#include "blocks/PartitionList.h"

class ListGrouping {
public:
    // A "--" line.
    void Break() {
        if (fSlot != 0) {
            fSlot = 0;
            ++fList;
        }
    }
    // An image, which goes to slot Slot() of list List().
    void AddImage() {
        if (++fSlot == PartitionList::kSlots) {
            fSlot = 0;
            ++fList;
        }
    }

    // The list and the slot that the next image takes: the list is counted
    // from 0, and the slot is 0 when the list has no image yet.
    int List() const { return fList; }
    int Slot() const { return fSlot; }
    // The lists that hold at least one image.
    int Lists() const { return fList + (fSlot != 0 ? 1 : 0); }

private:
    int fList = 0;
    int fSlot = 0;
};
