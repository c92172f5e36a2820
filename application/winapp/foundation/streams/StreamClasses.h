// Entry of the stream classes made by class identifier (CLSID_FileStream,
// CLSID_CombinationStream) in the component class table.
#pragma once

// Registers the creators; safe to call more than once and from any thread.
void RegisterStreamClasses();
