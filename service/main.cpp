// lumaxod: the print service. The service host arrives with the foundation work.
int main() { return 0; }
