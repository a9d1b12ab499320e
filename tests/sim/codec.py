"""The order channel's body transformation as a sender applies it.

A frame whose header carries the encode flag "1" has every body byte rotated
left by one bit, except the frame's last byte (the tail); the header is left
as it is. Common.bit_array_to_shift_right undoes exactly this.
"""


def shift_body_left(header_length, frame):
    frame = bytes(frame)
    if len(frame) < header_length:
        raise ValueError("frame is shorter than its header")
    if len(frame) <= header_length + 1:
        return frame
    body = bytes(((b << 1) | (b >> 7)) & 0xFF for b in frame[header_length:-1])
    return frame[:header_length] + body + frame[-1:]
