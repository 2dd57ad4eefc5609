// The main loop's command table.
#pragma once

// Runs the first row of the table that matches the pending key.
void DispatchCommand();
