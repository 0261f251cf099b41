// A program that does nothing: the floor for starting and ending a process.
int main() { return 0; }
