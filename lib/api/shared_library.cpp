// A shared library holds the C interface of the static archives it is
// linked from; this file is only the library's own first object.
