#!/usr/bin/env python3
"""A TCP relay that holds every chunk back for half a round trip in each
direction, standing in for a distant server where the kernel offers no
delaying queue discipline.

    relay.py LISTEN_ADDR:PORT TARGET_ADDR:PORT ROUND_TRIP_FILE CONNECTION_LOG

ROUND_TRIP_FILE holds the round trip in milliseconds; it is read at each
accept, so a caller can change it between runs. Each accepted connection
appends a line to CONNECTION_LOG: "connection" and the time.monotonic() of
its accept, so a caller can count the TCP (and so TLS) connections of a run
and time it from its first connection. Data is delayed, the TCP handshake is
not: the client's connect() completes at once, so a TLS 1.3 handshake costs
one round trip and each request on an open connection one more.
"""
import asyncio
import sys


def split(address):
    host, port = address.rsplit(":", 1)
    return host, int(port)


async def forward(reader, writer, delay):
    """Copies one direction, each chunk `delay` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    delivery = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await delivery
    finally:
        delivery.cancel()


async def main():
    listen, target, round_trip_file, log_path = sys.argv[1:5]
    listen_host, listen_port = split(listen)
    target_host, target_port = split(target)
    log = open(log_path, "a", buffering=1)

    async def serve(client_reader, client_writer):
        log.write(f"connection {asyncio.get_running_loop().time()}\n")
        with open(round_trip_file) as f:
            delay = float(f.read()) / 2000.0
        try:
            server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(forward(client_reader, server_writer, delay),
                                 forward(server_reader, client_writer, delay))
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            server_writer.close()
            client_writer.close()

    server = await asyncio.start_server(serve, listen_host, listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
