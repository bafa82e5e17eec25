// The records that callers own for threads, mutexes and semaphores share one head and
// one way of taking a table slot. Internal to the OS abstraction.
#pragma once

#include <memory>
#include <new>

#include "osAbstraction/osaStatus.h"
#include "osAbstraction/osaTable.h"
#include "osAbstraction/osaTrace.h"

// Puts a new context for the record into its table: the record's index is 64 while the
// creation is under way, then the slot; its state becomes 2 and its further words 0.
// *placed receives the context.
template <class Context>
osaStatus placeRecord(osaRecordHead& record, const char* operation, const char* noSlotText, Context** placed) {
    record.index = osaTable<Context>::slotCount;
    std::unique_ptr<Context> context(new (std::nothrow) Context);
    if (!context) {
        OSA_ERROR_IN(operation, "out of memory");
        return OSA_NO_MEMORY;
    }
    Context* raw = context.get();
    const int slot = processTable<Context>().place(std::move(context), &record);
    if (slot < 0) {
        OSA_ERROR_IN(operation, "%s", noSlotText);
        return OSA_NO_CONTEXT;
    }
    record.state = osaCreatedState;
    record.index = slot;
    record.reserved[0] = record.reserved[1] = 0;
    *placed = raw;
    return OSA_OK;
}

// The context of a record that was created and not deleted since; any other record
// (one never created has index 0 and must not reach slot 0) reports and gives null.
template <class Context>
Context* createdContext(const osaRecordHead* record, const char* operation, const char* kind) {
    Context* context = record ? processTable<Context>().find(record->index, record) : nullptr;
    if (!context) OSA_ERROR_IN(operation, "%s object was not created", kind);
    return context;
}
