#pragma once
// The host's copies of descriptors' parts (their header records and choice
// lists, image::HostHead) changed in place since: taken into the
// descriptors as edits. Called under the interpreter's hold, before a
// descriptor is read or a command takes its set; the edits are made
// without the hold.
namespace flashpy {

void take_host_parts();

}  // namespace flashpy
