// An item group of a configuration: a named set of items shown together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class data_itm_Base;

struct cfgGroup {
    int32_t groupId;  // a single bit; items join every group whose bit their mask holds
    std::string name;
    std::vector<data_itm_Base*> members;  // in the order added
};
