from datetime import datetime
from typing import (
    Any,
    Callable,
    ClassVar,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple,
    final
)

from korvane.sealkit.sealengine import SealEngine as SealEngine


class SealKit:
    @staticmethod
    def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str: ...

    @staticmethod
    def sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, detached: bool = False) -> str: ...

    @staticmethod
    def parse_cert(pfx_file: Optional[str] = None, pfx_password: Optional[str] = None, base64_cert: Optional[str] = None) -> Dict[str, str | int]: ...

    @staticmethod
    def generate_key_pair(key_length: Optional[int] = None) -> str: ...

    @staticmethod
    def generate_csr(key_length: Optional[int] = None, hash_algorithm: Optional[str] = None, subject: Optional[dict] = None) -> str: ...

    @staticmethod
    def get_error_code() -> int: ...
