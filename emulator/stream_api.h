// IDT stream endpoints on the file host: idtv1/stream/open, read, write and close.
// Every answer is HTTP 200 with the header "x-velmorws-idt-status: code=N"; 2000 is
// success, 4000 a malformed request, 4001 a token or session that does not fit,
// 4002 an unknown stream, 4003 a chunk out of sequence, 4004 a range outside the
// stream or the file, 4005 too many open streams, 5000 a failure of the emulator.
#pragma once

namespace zeph::emulator {
class Router;
void register_stream_routes(Router& router);
}  // namespace zeph::emulator
