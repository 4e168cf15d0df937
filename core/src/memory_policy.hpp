#pragma once
// How the process hands freed memory back to the system.

namespace orvane {

// Keeps freed blocks of up to 32 MB in the process for reuse instead of unmapping each one at
// once. Push frames of megabytes are decoded into buffers and records that are freed when
// the next frame replaces them; unmapped at once, every frame would fault in fresh pages
// again, and on virtual machines page faults cost more than the decoding itself. The peak
// resident size does not grow: reused memory is memory the process already had.
// Call once at start-up, before other threads exist. Does nothing where the C library has
// no such setting.
void keep_freed_memory();

}  // namespace orvane
