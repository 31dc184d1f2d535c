// Placeholder entry; replaced by the real one.
#ifdef _WIN32
int wmain() { return 1; }
#else
int main() { return 1; }
#endif
