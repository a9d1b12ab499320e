from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)

from korvane.sealkit.sealengine import SealEngine as SealEngine


class SealKit:
    @staticmethod
    def sign_pkcs1(pfx_file, pfx_password, hash_algorithm, plaintext): ...

    @staticmethod
    def sign_pkcs7(pfx_file, pfx_password, hash_algorithm, plaintext, detached=False): ...

    @staticmethod
    def parse_cert(pfx_file=None, pfx_password=None, base64_cert=None): ...

    @staticmethod
    def generate_key_pair(key_length=None): ...

    @staticmethod
    def generate_csr(key_length=None, hash_algorithm=None, subject=None): ...

    @staticmethod
    def get_error_code(): ...
