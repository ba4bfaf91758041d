// The program of a subsystem's link check (app/CMakeLists.txt): it does nothing; linking it is
// the check.
int main() {
    return 0;
}
