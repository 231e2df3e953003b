"""oskel.plan: the export's plans where the export has one, beyond its
32-bit range where it has none, and its refusals as ValueError."""
import warnings

import pytest

import oskel
from support import export_plan

# (base_rate, base_length, spacing, max_rate, max_length, rule, min_rate, second_rate)
WITHIN_32_BITS = [
    (1e6, 1000, 12500, 10.5e6, 100000, 0, 0.0, None),
    (1e6, 1000, 12500, 10.5e6, 3999, 0, 0.0, None),  # the fallback
    (3.84e6, 3840, 15e3, 61.44e6, 1000000, 0, 0.0, None),
    (3.84e6, 3840, 15e3, 61.44e6, 1000000, 1, 20e6, None),
    (1.2e6, 600, 10e3, 50e6, 500000, 0, 0.0, 1.6e6),
]


@pytest.mark.parametrize("numbers", WITHIN_32_BITS)
def test_plans_equal_the_exports_field_for_field(numbers):
    base_rate, base_length, spacing, max_rate, max_length, rule, min_rate, second_rate = numbers
    status, record = export_plan(*numbers)
    assert status in (0, oskel.ASSIST_FALLBACK)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        plan = oskel.plan(base_rate, base_length, spacing, max_rate, max_length,
                          rule=["highest", "lowest"][rule], min_rate=min_rate, second_rate=second_rate)
    assert plan.status == status
    assert plan.fallback == (status == oskel.ASSIST_FALLBACK)
    assert [str(w.message) for w in caught] == (["no candidate met the rule; this is the fallback plan"]
                                                if plan.fallback else [])
    assert plan.output_sampling_freq == record.output_sampling_freq
    assert plan.freq_resolution == record.freq_resolution
    assert (plan.total_length, plan.block_count, plan.interpolation_factor) == (
        record.total_length, record.block_count, record.interpolation_factor)


@pytest.mark.parametrize("numbers,plan_fields", [
    # 30.72 MHz with 20 MHz spacing: a product leaves the export's 32-bit range.
    ((30.72e6, 30720, 20e6, 122.88e6, 2**31 - 1), (122.88e6, 245760, 2, 4)),
    ((122.88e6, 1228800, 15e3, 491.52e6, 2**31 - 1), (491.52e6, 9830400, 2, 4)),
])
def test_plans_beyond_the_exports_range(numbers, plan_fields):
    status, _ = export_plan(*numbers)
    assert status == -83  # ASSIST_OUT_OF_RANGE
    plan = oskel.plan(*numbers)
    assert plan.status == 0
    assert (plan.output_sampling_freq, plan.total_length, plan.block_count, plan.interpolation_factor) == plan_fields
    assert plan.freq_resolution == plan.output_sampling_freq / plan.total_length


def test_lengths_beyond_32_bits_are_accepted():
    plan = oskel.plan(30.72e6, 30720, 15e3, 122.88e6, 2**40)
    assert (plan.output_sampling_freq, plan.total_length) == (122.88e6, 245760)


REFUSED = [
    (dict(base_length=0), "the base length must be at least 1"),
    (dict(rule="middle"), 'rule must be "highest" or "lowest"'),
    (dict(rule=5), None),
    (dict(max_rate=1.5e6), None),
    (dict(second_rate=-1.0), None),
    (dict(second_rate=1.5e6 + 0.5), None),
]


@pytest.mark.parametrize("change,message", REFUSED)
def test_refused_plans_raise_value_error(change, message):
    numbers = dict(base_rate=1e6, base_length=1000, spacing=12500, max_rate=10.5e6, max_length=100000)
    numbers.update(change)
    with pytest.raises(ValueError) as raised:
        oskel.plan(**numbers)
    text = str(raised.value)
    assert text and not text.lstrip("-").isdigit()
    if message:
        assert message in text
