#pragma once

#include <cstdint>

// One file's result in a report to the reporting agent: 298 bytes on the wire, packed, little-endian.
#pragma pack(push, 1)
struct nwAgentReportRecord {
    char jobName[33];        // at most 32 characters, NUL-terminated, zero-padded
    char urlList[256];       // the file's URL list, at most 255 bytes, NUL-terminated, zero-padded
    std::uint64_t bytesDone; // bytes downloaded for the file in this job
    std::uint8_t always1;    // always 1
};
#pragma pack(pop)
static_assert(sizeof(nwAgentReportRecord) == 298);

// A report: `count` records back to back.
struct nwAgentReport {
    std::uint32_t count;
    const nwAgentReportRecord* records;
};
