/* A library with only one export of the diagnosis interface. */
int VDD_StartDiagnosis(const char* options, int level) { return (options && level) ? -1 : -1; }
