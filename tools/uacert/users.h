// ua-cert user: adds, removes and lists the users of a server's user file.
#pragma once

// argv[0] is the verb (add, remove, list); the exit status.
int user_command(int argc, char** argv);
