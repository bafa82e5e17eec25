// The typed configuration items: one class per value type over the item base.
#pragma once

#include "config/data_itm_Base.h"

// T is one of int32_t, float, bool, ip_addr_s, mac_addr_s, qmtime_s and string_wrapper_s;
// the members are defined for exactly these.
template <typename T>
class data_itm final : public data_itm_Base {
public:
    // The limits are those of the value type: the given minimum and maximum for int,
    // float and bool; 0 and 0 for the address types (ignored arguments); 19 and 19 for
    // the date and time; for text the minimum and maximum length, which also become the
    // wrapper's lengths (truncated toward zero).
    data_itm(const itemIdentity& who, const T& value, float minLimit = 0.0f, float maxLimit = 0.0f);

    int strOut(char* buffer, int size, const char* nameFormat, int commentColumn,
               const char* valueFormat, bool lineEnd) const override;
    int binOut(uint8_t* buffer, int room, int32_t clientId) const override;
    int binIn(const uint8_t* value, int available, int32_t originator) override;
    const char* lookupText() const override;
    int32_t rawValue() const override;
    void fromString(const char* text) override;

    const T& itmValue() const { return value; }
    const T& itmDefault() const { return defaultValue; }

private:
    T value;
    T defaultValue;
};

extern template class data_itm<int32_t>;
extern template class data_itm<float>;
extern template class data_itm<bool>;
extern template class data_itm<ip_addr_s>;
extern template class data_itm<mac_addr_s>;
extern template class data_itm<qmtime_s>;
extern template class data_itm<string_wrapper_s>;
