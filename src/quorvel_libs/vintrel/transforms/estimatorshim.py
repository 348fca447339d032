import inspect
from sklearn.base import TransformerMixin
import random
import copy
import numpy


class VintrelTransformer(TransformerMixin, auto_wrap_output_keys=None):

    def __init_subclass__(cls, auto_wrap_output_keys=None, **kwargs):
        # Engine transforms keep their own transform() signature and return values: no output wrapping.
        super().__init_subclass__(auto_wrap_output_keys=None, **kwargs)

    def __init__(self):
        super().__init__()

    def get_params(self, deep=True):
        return {k: self.__dict__[k] for k in inspect.signature(self.__init__).parameters}
