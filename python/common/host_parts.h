#pragma once
// The host's in-place changes of descriptors' parts (header records, choice
// lists) taken into the descriptors: called under the GIL before a
// descriptor is read or a command takes its set; edited without it.
namespace flashpy {

void take_host_parts();

}  // namespace flashpy
