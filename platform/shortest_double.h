// The text std::to_chars(first, last, value) makes of a double (the shortest decimal that reads
// back as the same value, fixed notation unless scientific is shorter), byte for byte, made faster
// for the finite normal values that fill the output data sets.
#pragma once

namespace zyl::host {

// At most 24 characters; returns the end of the text. Bytes past the text may be overwritten: `out`
// needs room for 32.
char* put_shortest_double(char* out, double value);

}  // namespace zyl::host
