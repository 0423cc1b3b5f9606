// The translation unit that makes a precompiled header (cmake/QuorviPch.cmake); its object is
// never linked into anything.
