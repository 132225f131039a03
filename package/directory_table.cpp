/*
 * Defines the one shared directory table, zero-initialized so its count starts at zero.
 */
#include "package/directory_table.h"

DirectoryTable directoryTable = {};
