#pragma once

class tzIQoSContext;

// Whether the program at the other end of the library's connection to the engine port is our engine, so
// that a job may be handed to it. Any process can listen on the engine port first (a second engine then
// leaves quietly, and the launch still counts as started); handed a job, such a process could report it
// complete with nothing downloaded, or, on a machine shared with other users, answer for a process of
// another user. So the kernel's socket table (port/tcp_socket_table.h) must name the library's own user as
// the owner of the connection's other end and of the socket that listens on the engine port, and a
// process of the engine program installed in the engine folder (the one the launch starts) must hold that
// listening socket.
//
// `connection` is connected to 127.0.0.1 at the engine port. Called on the library thread, under the
// library mutex, once the connection is up.
bool IsOwnEngineListener(tzIQoSContext& connection);
