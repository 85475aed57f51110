// A program linked against station_core only; linked with every library of
// the core's link closure kept, its shared-library list shows what the core
// pulls in.
int main() { return 0; }
